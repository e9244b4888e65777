-- Wireshark dissector for the caller keypad and evaluator line, as
-- "zavo monitor --pcap" and "zavo sniff --pcap" capture it: link type USER0
-- (147), each packet a four-byte header of ours and one frame's bytes.
--   header: version (1); flags (bit 0 from the devices, bit 1 accepted,
--           bit 2 cause inferred by a passive listener); why the library wrote
--           it (ZAVO_CAUSE_*); 0
--   frame:  FF 68 L L 68, L bytes of user data (address, command,
--           arguments), check byte (sum modulo 255), 16
-- Packet lines read as the terminal tool's do, in the library's English
-- wordings. A capture holds a delivery as it came, before the library
-- handled it, so what became of it (reported, refused as a repeat,
-- answered) is judged from its bytes here and says "(inferred)"; the
-- library's own word is in zavo monitor's "did" lines. A capture of the
-- console watching its own port and a host's holds one interface per line,
-- named by its port (if_name) and device (if_description); each packet's
-- zavo.line and its source and destination name the line. Install: copy to
-- ~/.local/lib/wireshark/plugins/, or run tshark -X lua_script:zavo.lua.
--
-- Copyright (c) 2026 The Zavo authors. MIT licence.

local zavo = Proto("zavo", "Zavo caller keypad and evaluator line")

-- Short names of the causes, as "zavo monitor --json" gives them.
local causes = {
  [0] = "none",
  [1] = "command",
  [2] = "ack",
  [3] = "call-confirm",
  [4] = "new-caller",
  [5] = "clear-answer",
  [6] = "refused",
  [7] = "resend",
  [8] = "echo",
}

-- A delivery's outcome, in the names "zavo monitor --json" gives.
local outcome_names = { reported = "reported", answered = "answered", resend = "short", ignored = "no-frame" }

local f = {
  version = ProtoField.uint8("zavo.version", "Header version"),
  from_devices = ProtoField.bool("zavo.from_devices", "From the devices"),
  -- Writes: queued for the line; deliveries: handled (false only for the
  -- line's echo). Never whether a delivery was reported to the host.
  accepted = ProtoField.bool("zavo.accepted", "Accepted (written: queued for the line; received: handled, not the echo)"),
  outcome = ProtoField.string("zavo.outcome", "Outcome, inferred from the bytes"),
  cause = ProtoField.uint8("zavo.cause", "Cause", base.DEC, causes),
  cause_inferred = ProtoField.bool("zavo.cause_inferred", "Cause inferred by a passive listener"),
  length = ProtoField.uint8("zavo.length", "User data length"),
  address = ProtoField.uint8("zavo.address", "Device address"),
  command = ProtoField.uint8("zavo.command", "Command", base.HEX),
  kind = ProtoField.string("zavo.kind", "Kind"),
  caller = ProtoField.int32("zavo.caller", "Caller number"),
  evaluator = ProtoField.uint8("zavo.evaluator", "Evaluator"),
  code = ProtoField.int32("zavo.code", "Classification code"),
  waiting = ProtoField.string("zavo.waiting", "Waiting"),
  number = ProtoField.string("zavo.number", "Number"),
  value = ProtoField.uint8("zavo.value", "Key byte", base.HEX),
  check = ProtoField.uint8("zavo.check", "Check byte", base.HEX),
  check_expected = ProtoField.uint8("zavo.check_expected", "Expected check byte", base.HEX),
  check_ok = ProtoField.bool("zavo.check_ok", "Check byte right"),
  end_ok = ProtoField.bool("zavo.end_ok", "End byte is 16"),
  trailing = ProtoField.uint32("zavo.trailing", "Trailing bytes"),
  meaning = ProtoField.string("zavo.meaning", "Meaning"),
  line = ProtoField.string("zavo.line", "Line (port and device)"),
}
zavo.fields = f

-- The packet's interface: which line it was on.
local interface_name = Field.new("frame.interface_name")
local interface_description = Field.new("frame.interface_description")

-- "COM1 (/dev/ttyUSB0)", "COM1", or nil when the capture names no interface.
local function line_of()
  local name = interface_name()
  if not name then return nil end
  local text = tostring(name.value)
  local description = interface_description()
  if description and tostring(description.value) ~= "" then text = text .. " (" .. tostring(description.value) .. ")" end
  return text, tostring(name.value)
end

-- The English of the library's shared words (toolkit/words/frame_words.cpp):
-- a packet line reads as the terminal tool's line for the same frame.
local what = {
  ["display"] = function(d) return " display: waiting " .. d.waiting .. ", number " .. d.number end,
  ["clear-number"] = function(d) return " clear number: waiting " .. d.waiting end,
  ["sound"] = " sound",
  ["ack"] = " ack",
  ["call-confirm"] = " call confirm",
  ["prompt-rate"] = " prompt: please rate",
  ["prompt-welcome"] = " prompt: welcome",
  ["prompt-line"] = " prompt: keep behind the one-metre line",
  ["recall"] = " recall",
  ["call"] = " call",
}
local cause_words = {
  [1] = "the host's command",
  [2] = "answers its frame",
  [3] = "confirms its recall",
  [5] = "answers a frame it does not report",
  [6] = "refuses a repeat within 3.5 s",
  [7] = "resent after a short delivery",
  [9] = "dropped: the line was lost before it went out",
}

local function hex(v) return string.format("%02X", v) end

local function sum255(b, first, last)
  local s = 0
  for i = first, last do s = (s + b[i]) % 255 end
  return s
end

-- The evaluators check their prompts against fixed bytes.
local function fixed_check(b, first, n)
  if n < 3 or b[first + 1] ~= 0x01 then return nil end
  if n == 3 and b[first + 2] == 0x0B then return 0x0D end
  if n == 3 and b[first + 2] == 0x0A then return 0x0C end
  if n == 4 and b[first + 2] == 0x01 and b[first + 3] == 0x0F then return 0x12 end
  return nil
end

local function digit(v)
  if v <= 9 then return tostring(v) end
  if v == 0x0A then return "-" end
  return "?"
end

-- What the library makes of a delivery: the same codes it answers by.
local function received_code(b, n)
  local function at(i) if i < n then return b[i] else return 0 end end
  local length = at(2)
  if length == 2 then return 1 end
  if length == 3 then
    local codes = { [0x0D] = 1, [0x19] = 2, [0x14] = 3, [0x12] = 4, [0x0B] = 5, [0x0C] = 6 }
    return codes[at(7)] or 100
  end
  if length == 4 and at(6) == 0x01 and at(7) == 0x01 and at(8) == 0x0F then return 7 end
  return 100
end

-- The bytes of a delivery that decide its code, as first offset and count
-- in the frame: the length byte alone, the key byte of a three-byte frame,
-- or the command and arguments of a four-byte one.
local function code_bytes(length)
  if length == 3 then return 7, 1 end
  if length == 4 then return 6, 3 end
  return 2, 1
end

local function keypad(d, number)
  d.device, d.device_number, d.caller = "keypad", number, number
end
local function evaluator(d)
  d.device, d.device_number, d.evaluator = "evaluator", d.address, d.address
end

-- Which device a frame is for or from. Below address 100 an acknowledgement
-- or call confirm is a new caller's greeting only when the library says so.
local function set_device(d, incoming)
  if not d.has_address or (d.kind == "not-frame" and d.code == 0) then return end
  local keypad_address = d.address >= 100
  if incoming then
    if keypad_address then
      d.device, d.device_number = "keypad", d.address - 100
    else
      evaluator(d)
    end
  elseif d.kind == "display" or d.kind == "clear-number" or d.kind == "sound" then
    if keypad_address then keypad(d, d.address - 100) else evaluator(d) end
  elseif d.kind == "prompt-rate" or d.kind == "prompt-welcome" or d.kind == "prompt-line" then
    evaluator(d)
  elseif d.kind == "ack" or d.kind == "call-confirm" then
    if d.cause == 4 then
      keypad(d, d.address)
    elseif keypad_address then
      keypad(d, d.address - 100)
    elseif d.cause ~= 0 then
      evaluator(d)
    else
      d.device, d.device_number = "evaluator-or-new-caller", d.address
    end
  elseif keypad_address then
    d.device, d.device_number = "keypad", d.address - 100
  else
    d.device, d.device_number = "evaluator", d.address
  end
end

-- Names a whole frame written towards the devices by its user data.
local function describe_written(b, len, d)
  if len < 2 then d.kind = "unknown"; return end
  local command = b[6]
  if len == 8 and command == 0x02 then
    local cleared = true
    d.waiting = digit(b[7]) .. digit(b[8])
    d.number = ""
    for i = 9, 12 do
      d.number = d.number .. digit(b[i])
      cleared = cleared and b[i] == 0x0A
    end
    d.kind = cleared and "clear-number" or "display"
  elseif len == 2 and (command == 0x03 or command == 0x01) then
    d.kind = command == 0x03 and "sound" or "ack"
  elseif len == 3 and command == 0x02 and b[7] == 0x05 then
    d.kind = "call-confirm"
    d.address = (d.address - 0x80) % 256
  elseif fixed_check(b, 5, len) then
    if len == 4 then d.kind = "prompt-line"
    elseif b[7] == 0x0B then d.kind = "prompt-rate"
    else d.kind = "prompt-welcome" end
  else
    d.kind = "unknown"
  end
end

local function who(d)
  local number = tostring(d.device_number)
  if d.device == "keypad" then
    return (d.cause == 4 and "new caller " or "keypad ") .. number
  elseif d.device == "evaluator" then
    return "evaluator " .. number
  elseif d.device == "evaluator-or-new-caller" then
    return "evaluator " .. number .. " or new caller " .. number
  end
  return "address " .. d.address
end

local function head(d)
  if d.kind == "not-frame" then return "not a frame" end
  if d.kind == "truncated" then return "truncated frame" end
  local w = what[d.kind]
  if type(w) == "function" then
    w = w(d)
  elseif d.kind == "key" then
    w = d.value and (" key " .. hex(d.value) .. ", code " .. d.code) or (" key, code " .. d.code)
  elseif d.kind == "unknown" then
    w = " unknown frame, command " .. hex(d.command)
  end
  return who(d) .. w
end

-- What the library makes of a delivery, or why it wrote a frame.
local function part(d)
  if d.outcome == "reported" then
    return "reported as caller " .. d.caller .. ", event kind " .. d.event_kind ..
        ", unless a repeat within 3.5 s (inferred)"
  elseif d.outcome == "answered" then
    return "answered, not reported (inferred)"
  elseif d.outcome == "resend" then
    return "short delivery: the displays are resent (inferred)"
  elseif d.outcome == "ignored" then
    return "ignored (inferred)"
  elseif d.outcome == "echo" then
    return "echo of the library's own bytes on the line, not handled"
  end
  local text = cause_words[d.cause]
  if d.cause == 4 then
    text = "first call of keypad " .. d.address .. " (address " .. ((d.address + 100) % 256) ..
        "), addressed with its caller number"
  end
  if text and d.cause_inferred then text = text .. " (inferred)" end
  return text
end

local function meaning(d)
  local whole = d.kind ~= "not-frame" and d.kind ~= "truncated"
  local text = head(d)
  if d.has_address and whole then text = text .. " (address " .. d.address .. ")" end
  local p = part(d)
  if p then text = text .. "; " .. p end
  if whole then
    if d.check_ok then
      text = text .. "; check byte right"
    else
      text = text .. "; check byte " .. hex(d.check) .. " wrong, expected " .. hex(d.check_expected)
    end
    if not d.end_ok then text = text .. "; end byte is not 16" end
  end
  if d.trailing > 0 then text = text .. "; " .. d.trailing .. " trailing bytes" end
  return text
end

-- The description of one frame, as the toolkit's describer (toolkit/describe) gives it.
local function describe(b, n, incoming, cause, inferred)
  -- The line's echo of the library's own bytes reads as the frame it repeats.
  if incoming and cause == 8 then
    local d = describe(b, n, false, 0, false)
    d.cause, d.outcome = 8, "echo"
    d.text = meaning(d)
    return d
  end
  local d = { kind = "not-frame", address = 0, has_address = n > 5, command = 0, code = 0, cause = 0,
              cause_inferred = false, check_ok = false, end_ok = false, trailing = 0 }
  if not incoming then d.cause, d.cause_inferred = cause, inferred and cause ~= 0 end
  if n > 5 then d.address = b[5] end
  if n > 6 then d.command = b[6] end
  if incoming then
    d.outcome = n < 6 and "resend" or "ignored"
    if n >= 6 and b[0] == 0xFF and b[1] == 0x68 then
      d.code = received_code(b, n)
      d.caller = b[5] - 100
      if d.code == 1 or d.code == 6 or d.code == 100 then
        d.outcome = "reported"
        d.event_kind = d.code == 1 and 13 or (d.code == 6 and 12 or 0)
      else
        d.outcome = "answered"
      end
      if n > 7 and b[2] == 3 then d.value = b[7] end
      d.code_first, d.code_count = code_bytes(b[2])
    end
  end
  if n < 2 or b[0] ~= 0xFF or b[1] ~= 0x68 or (n >= 4 and b[2] ~= b[3]) or (n >= 5 and b[4] ~= 0x68) then
    d.kind = "not-frame"
  else
    local total = 7
    if n >= 3 then total = b[2] + 7 end
    if n < 5 or n < total then
      d.kind = "truncated"
    else
      local len = total - 7
      d.total, d.len = total, len
      d.trailing = n - total
      d.check = b[total - 2]
      local fixed = fixed_check(b, 5, len)
      if incoming then
        if fixed and d.check == fixed then d.check_expected = fixed else d.check_expected = sum255(b, 5, 4 + len) end
      else
        d.check_expected = fixed or sum255(b, 5, 4 + len)
      end
      d.check_ok = d.check == d.check_expected
      d.end_ok = b[total - 1] == 0x16
      if incoming then
        local kinds = { [1] = "recall", [6] = "call", [100] = "unknown" }
        d.kind = kinds[d.code] or "key"
        d.kind_first, d.kind_count = d.code_first, d.code_count
      else
        describe_written(b, len, d)
        -- A written frame is named by its command and arguments.
        if len >= 2 then d.kind_first, d.kind_count = 6, len - 1 end
      end
    end
  end
  set_device(d, incoming)
  d.text = meaning(d)
  return d
end

function zavo.dissector(tvb, pinfo, tree)
  if tvb:len() < 4 then return 0 end
  pinfo.cols.protocol = "Zavo"
  local flags = tvb(1, 1):uint()
  local incoming = bit.band(flags, 1) ~= 0
  local accepted = bit.band(flags, 2) ~= 0
  local inferred = bit.band(flags, 4) ~= 0
  local root = tree:add(zavo, tvb(), "Zavo line frame")
  local line, port = line_of()
  if line then root:add(f.line, tvb(), line) end
  root:add(f.version, tvb(0, 1))
  root:add(f.from_devices, tvb(1, 1), incoming)
  root:add(f.accepted, tvb(1, 1), accepted)
  root:add(f.cause, tvb(2, 1))
  if inferred then root:add(f.cause_inferred, tvb(1, 1), inferred) end

  local n = tvb:len() - 4
  local b = {}
  for i = 0, n - 1 do b[i] = tvb(4 + i, 1):uint() end
  local d = describe(b, n, incoming, tvb(2, 1):uint(), inferred)
  local frame = n > 0 and tvb(4, n) or tvb(4, 0)
  -- Each field marks the bytes it tells of (frame offsets i to i + len - 1);
  -- the whole frame when the delivery is too short to hold them.
  local function at(i, len) if n >= i + len then return tvb(4 + i, len) else return frame end end
  -- Fields the dissector works out rather than reads show as generated.
  local function derived(field, range, value) root:add(field, range, value):set_generated() end
  if n >= 3 then root:add(f.length, at(2, 1)) end
  root:add(f.address, at(5, 1), d.address)
  if n > 6 then root:add(f.command, at(6, 1), d.command) end
  root:add(f.kind, d.kind_first and at(d.kind_first, d.kind_count) or frame, d.kind)
  if d.caller then root:add(f.caller, at(5, 1), d.caller) end
  if d.evaluator then root:add(f.evaluator, at(5, 1), d.evaluator) end
  local code_range = d.code_first and at(d.code_first, d.code_count) or frame
  if d.code ~= 0 then root:add(f.code, code_range, d.code) end
  if d.waiting then root:add(f.waiting, at(7, 2), d.waiting) end
  if d.number and d.kind == "display" then root:add(f.number, at(9, 4), d.number) end
  if d.value then root:add(f.value, at(7, 1), d.value) end
  if d.check then
    -- The check byte follows the user data; the expected one is their sum.
    local check_range = at(d.total - 2, 1)
    root:add(f.check, check_range, d.check)
    derived(f.check_expected, d.len > 0 and at(5, d.len) or check_range, d.check_expected)
    derived(f.check_ok, check_range, d.check_ok)
    root:add(f.end_ok, at(d.total - 1, 1), d.end_ok)
  else
    derived(f.check_ok, frame, d.check_ok)
  end
  if d.trailing and d.trailing > 0 then root:add(f.trailing, at(d.total, d.trailing), d.trailing) end
  if incoming and outcome_names[d.outcome] then derived(f.outcome, code_range, outcome_names[d.outcome]) end
  root:add(f.meaning, frame, d.text)
  root:append_text(": " .. d.text)

  local way = incoming and (tvb(2, 1):uint() == 8 and "echo" or "in") or (accepted and "out" or "refused")
  local on = port and " on " .. port or ""
  pinfo.cols.src = (incoming and "devices" or "host") .. on
  pinfo.cols.dst = (incoming and "host" or "devices") .. on
  pinfo.cols.info = way .. "  " .. d.text
  return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, zavo)
