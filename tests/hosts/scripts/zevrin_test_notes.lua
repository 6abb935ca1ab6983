ardour { ["type"] = "dsp", name = "Zevrin Test Notes", category = "Utility", license = "MIT", author = "Zevrin",
	description = [[Host tests: plays C, E and G in turn, a note every half second of the timeline (each a quarter second long) while the transport rolls.]] }

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end

local rate = 48000
function dsp_init (r) rate = r end

local pitches = { 60, 64, 67 }

function dsp_run (_, _, n_samples)
	local count = 1
	local function send (time, data)
		midiout[count] = { time = time, data = data }
		count = count + 1
	end
	for _, e in pairs (midiin) do send (e["time"], e["data"]) end
	if not Session:transport_rolling () then return end
	local half = rate // 2
	local first = Session:transport_sample ()
	for i = 0, n_samples - 1 do
		local t = first + i
		local k = t // half
		if t % half == 0 then send (i + 1, { 0x90, pitches[k % 3 + 1], 100 }) end
		if t % half == half // 2 then send (i + 1, { 0x80, pitches[k % 3 + 1], 0 }) end
	end
end
