ardour { ["type"] = "dsp", name = "Zevrin Test MIDI Probe", category = "Utility", license = "MIT", author = "Zevrin",
	description = [[Host tests: makes the MIDI that reaches it audible in an export. The left channel passes; the right channel becomes a click of height velocity/127 at every note-on.]] }

function dsp_ioconfig () return { { midi_in = 1, audio_in = 2, audio_out = 2 } } end

function dsp_run (ins, outs, n_samples)
	if ins[1] ~= outs[1] then ARDOUR.DSP.copy_vector (outs[1], ins[1], n_samples) end
	ARDOUR.DSP.memset (outs[2], 0, n_samples)
	local right = outs[2]:array ()
	for _, e in pairs (midiin) do
		local d = e["data"]
		if #d == 3 and (d[1] & 0xf0) == 0x90 and d[3] > 0 then
			right[e["time"]] = right[e["time"]] + d[3] / 127
		end
	end
end
