-- Wireshark dissector for the caller keypad and evaluator line, as
-- "zavo monitor --pcap" and "zavo sniff --pcap" capture it: link type USER0
-- (147), each packet a four-byte header of ours and one frame's bytes.
--   header: version (1); flags (bit 0 from the devices, bit 1 accepted);
--           why the library wrote it (ZAVO_CAUSE_*); 0
--   frame:  FF 68 L L 68, L bytes of user data (address, command,
--           arguments), check byte (sum modulo 255), 16
-- Packet lines read as the terminal tool's do. Install: copy to
-- ~/.local/lib/wireshark/plugins/, or run tshark -X lua_script:zavo.lua.
--
-- Copyright (c) 2026 The Zavo authors. MIT licence.

local zavo = Proto("zavo", "Zavo caller keypad and evaluator line")

local causes = {
  [0] = "none",
  [1] = "host command",
  [2] = "acknowledgement",
  [3] = "call confirm",
  [4] = "greeting of a new caller",
  [5] = "cleared-number answer",
  [6] = "refused repeat",
  [7] = "remembered display resent",
}

local f = {
  version = ProtoField.uint8("zavo.version", "Header version"),
  from_devices = ProtoField.bool("zavo.from_devices", "From the devices"),
  accepted = ProtoField.bool("zavo.accepted", "Accepted"),
  cause = ProtoField.uint8("zavo.cause", "Cause", base.DEC, causes),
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
}
zavo.fields = f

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

local function device(address)
  if address >= 100 then return "keypad " .. (address - 100) end
  return "address " .. address
end

-- What the link form makes of a delivery: the same codes it answers by.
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

-- The description of one frame: kind, address and the words for it.
local function describe(b, n, incoming)
  local d = { kind = "not-frame", address = 0, check_ok = false, end_ok = false, trailing = 0 }
  if n > 5 then d.address = b[5] end
  if n > 6 then d.command = b[6] end
  if incoming and n >= 6 and b[0] == 0xFF and b[1] == 0x68 then
    d.code = received_code(b, n)
    d.caller = b[5] - 100
    if n > 7 and b[2] == 3 then d.value = b[7] end
  end
  if n < 2 or b[0] ~= 0xFF or b[1] ~= 0x68 or (n >= 4 and b[2] ~= b[3]) or (n >= 5 and b[4] ~= 0x68) then
    d.text = "not a frame"
    return d
  end
  local total = 7
  if n >= 3 then total = b[2] + 7 end
  if n < 5 or n < total then
    d.kind = "truncated"
    d.text = "truncated frame"
    return d
  end
  local len = total - 7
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
    local code = d.code
    if code == 1 then
      d.kind = "recall"; d.text = device(d.address) .. " recall"
    elseif code == 6 then
      d.kind = "call"; d.text = device(d.address) .. " call"
    elseif code == 100 then
      d.kind = "unknown"
      d.text = "unknown frame from " .. device(d.address) .. ", command " .. hex(d.command)
      if d.value then d.text = d.text .. ", byte " .. hex(d.value) end
    else
      d.kind = "key"
      d.text = device(d.address) .. " key" .. (d.value and (" " .. hex(d.value)) or "") ..
          " (code " .. code .. ": answered, not reported)"
    end
  else
    local command = b[6]
    if len == 8 and command == 0x02 then
      local waiting = digit(b[7]) .. digit(b[8])
      local number, cleared = "", true
      for i = 9, 12 do
        number = number .. digit(b[i])
        cleared = cleared and b[i] == 0x0A
      end
      d.waiting, d.number, d.caller = waiting, number, d.address - 100
      if cleared then
        d.kind = "clear-number"
        d.text = "clear number on " .. device(d.address) .. ": waiting " .. waiting
      else
        d.kind = "display"
        d.text = "display to " .. device(d.address) .. ": waiting " .. waiting .. ", number " .. number
      end
    elseif len == 2 and (command == 0x03 or command == 0x01) then
      d.kind = command == 0x03 and "sound" or "ack"
    elseif len == 3 and command == 0x02 and b[7] == 0x05 then
      d.kind = "call-confirm"
      d.address = (d.address - 0x80) % 256
    elseif fixed then
      d.evaluator = d.address
      if len == 4 then
        d.kind = "prompt-line"; d.text = "evaluator " .. d.address .. " prompt: keep behind the one-metre line"
      elseif b[7] == 0x0B then
        d.kind = "prompt-rate"; d.text = "evaluator " .. d.address .. " prompt: please rate"
      else
        d.kind = "prompt-welcome"; d.text = "evaluator " .. d.address .. " prompt: welcome"
      end
    else
      d.kind = "unknown"
      d.text = "unknown frame to " .. device(d.address) .. ", command " .. hex(command)
    end
    if d.kind == "sound" then
      d.caller = d.address - 100
      d.text = "sound on " .. device(d.address)
    elseif d.kind == "ack" or d.kind == "call-confirm" then
      -- Below 100 no keypad listens: the library greets a new caller there.
      local target
      if d.address < 100 then
        d.caller = d.address
        target = "new caller " .. d.address .. " (its own number)"
      else
        d.caller = d.address - 100
        target = device(d.address)
      end
      d.text = (d.kind == "ack" and "acknowledge to " or "call confirm to ") .. target
    end
  end
  if not d.check_ok then
    d.text = d.text .. "; check byte " .. hex(d.check) .. " wrong, expected " .. hex(d.check_expected)
  end
  if not d.end_ok then d.text = d.text .. "; end byte is not 16" end
  if d.trailing > 0 then
    d.text = d.text .. "; " .. d.trailing .. " trailing byte" .. (d.trailing == 1 and "" or "s")
  end
  return d
end

function zavo.dissector(tvb, pinfo, tree)
  if tvb:len() < 4 then return 0 end
  pinfo.cols.protocol = "Zavo"
  local flags = tvb(1, 1):uint()
  local incoming = bit.band(flags, 1) ~= 0
  local accepted = bit.band(flags, 2) ~= 0
  local root = tree:add(zavo, tvb(), "Zavo line frame")
  root:add(f.version, tvb(0, 1))
  root:add(f.from_devices, tvb(1, 1), incoming)
  root:add(f.accepted, tvb(1, 1), accepted)
  root:add(f.cause, tvb(2, 1))

  local n = tvb:len() - 4
  local b = {}
  for i = 0, n - 1 do b[i] = tvb(4 + i, 1):uint() end
  local d
  if n == 0 then
    d = { kind = "not-frame", address = 0, check_ok = false,
          text = "empty write (a remembered caller without a display)" }
  else
    d = describe(b, n, incoming)
  end
  local frame = n > 0 and tvb(4, n) or tvb(4, 0)
  local function at(i, len) if n >= i + len then return tvb(4 + i, len) else return frame end end
  if n >= 3 then root:add(f.length, at(2, 1)) end
  root:add(f.address, at(5, 1), d.address)
  if d.command then root:add(f.command, at(6, 1), d.command) end
  root:add(f.kind, frame, d.kind)
  if d.caller then root:add(f.caller, at(5, 1), d.caller) end
  if d.evaluator then root:add(f.evaluator, at(5, 1), d.evaluator) end
  if d.code then root:add(f.code, frame, d.code) end
  if d.waiting then root:add(f.waiting, at(7, 2), d.waiting) end
  if d.number and d.kind == "display" then root:add(f.number, at(9, 4), d.number) end
  if d.value then root:add(f.value, at(7, 1), d.value) end
  if d.check then
    root:add(f.check, frame, d.check)
    root:add(f.check_expected, frame, d.check_expected)
  end
  root:add(f.check_ok, frame, d.check_ok)
  if d.check then root:add(f.end_ok, frame, d.end_ok) end
  if d.trailing and d.trailing > 0 then root:add(f.trailing, frame, d.trailing) end
  root:add(f.meaning, frame, d.text)
  root:append_text(": " .. d.text)

  local way = incoming and "in" or (accepted and "out" or "refused")
  pinfo.cols.src = incoming and "devices" or "host"
  pinfo.cols.dst = incoming and "host" or "devices"
  pinfo.cols.info = way .. "  " .. d.text
  return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, zavo)
