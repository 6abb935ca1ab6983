ardour { ["type"] = "dsp", name = "Zevrin Test Click", category = "Utility", license = "MIT", author = "Zevrin",
	description = [[Host tests: the input plus a unit click on both channels every two seconds of the timeline while the transport rolls. It also opens a MIDI stream (with no events), so that the plug-ins after it have their MIDI input connected.]] }

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2, midi_out = 1 } } end

local rate = 48000
function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
	for c = 1, 2 do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
	end
	if not Session:transport_rolling () then return end
	local period = 2 * rate
	local first = Session:transport_sample ()
	local offset = (period - first % period) % period
	while offset < n_samples do
		for c = 1, 2 do outs[c]:array ()[offset + 1] = outs[c]:array ()[offset + 1] + 1.0 end
		offset = offset + period
	end
end
