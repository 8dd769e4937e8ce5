-- skirmish.lua: reads skirmish match datagrams in Wireshark and tshark.
-- Registered on UDP port 1234 and for "Decode As" on any other. A datagram
-- towards the server's port is a request, one from it a reply. Each request
-- shows its type and fields by name; a reply shows the join or ping answer, or
-- the update's health and score notices, player entries and bullet entries.
-- A datagram too short for its layout, or a reply that does not divide into
-- notices and entries, is marked malformed and its fields are left undecoded.

local proto = Proto("skirmish", "skirmish match protocol")

local REQUEST_NAMES = {
    [-128] = "join", [-42] = "quit", [-32] = "ping", [-8] = "respawn", [-2] = "hit", [-1] = "bullet",
}
-- Request sizes by type; a position report (1 to 127) is 14 bytes.
local REQUEST_SIZES = { [-128] = 1, [-42] = 2, [-32] = 1, [-8] = 3, [-2] = 4, [-1] = 14 }
local REPORT_SIZE = 14
local ENTRY_SIZE = 14
local TAG_HEALTH = 0xFE
local TAG_SCORE = 0xFD
local TAG_BULLET = 0xFF
local PING_REPLY = 0xC0
local JOIN_FULL = 127

local f = {
    direction = ProtoField.string("skirmish.direction", "Direction"),
    request = ProtoField.string("skirmish.request", "Request"),
    type = ProtoField.int8("skirmish.type", "Type byte"),
    player = ProtoField.int8("skirmish.player", "Player id"),
    state = ProtoField.uint8("skirmish.state", "State character", base.HEX),
    x = ProtoField.float("skirmish.x", "x"),
    y = ProtoField.float("skirmish.y", "y"),
    z = ProtoField.float("skirmish.z", "z"),
    shooter = ProtoField.int8("skirmish.shooter", "Shooter id"),
    victim = ProtoField.int8("skirmish.victim", "Victim id"),
    damage = ProtoField.int8("skirmish.damage", "Damage"),
    respawn_arg = ProtoField.uint8("skirmish.respawn_arg", "Respawn argument"),
    reply = ProtoField.string("skirmish.reply", "Reply"),
    join_id = ProtoField.int8("skirmish.join_id", "Id handed out (127: server full)"),
    ping_answer = ProtoField.uint8("skirmish.ping_answer", "Ping answer", base.HEX),
    health = ProtoField.int16("skirmish.health", "Health notice"),
    score = ProtoField.int16("skirmish.score", "Score notice"),
    entry = ProtoField.string("skirmish.entry", "Entry"),
    entry_player = ProtoField.int8("skirmish.entry.player", "Player id"),
    entry_state = ProtoField.uint8("skirmish.entry.state", "State character", base.HEX),
    bullet_shooter = ProtoField.int8("skirmish.bullet.shooter", "Shooter id"),
    trailing = ProtoField.bytes("skirmish.trailing", "Bytes past the layout"),
}
local fieldList = {}
for _, field in pairs(f) do fieldList[#fieldList + 1] = field end
proto.fields = fieldList

local malformed = ProtoExpert.new("skirmish.malformed", "Malformed skirmish datagram",
                                  expert.group.MALFORMED, expert.severity.ERROR)
local unrecognised = ProtoExpert.new("skirmish.unrecognised", "Unrecognised request type",
                                     expert.group.PROTOCOL, expert.severity.WARN)
proto.experts = { malformed, unrecognised }

local function signedByte(b) if b >= 128 then return b - 256 end return b end

local function position(tree, buffer, at)
    tree:add_le(f.x, buffer(at, 4))
    tree:add_le(f.y, buffer(at + 4, 4))
    tree:add_le(f.z, buffer(at + 8, 4))
end

local function markMalformed(tree, buffer, why)
    tree:add_proto_expert_info(malformed, why)
    return "malformed (" .. why .. ")"
end

local function requestTree(buffer, tree)
    local length = buffer:len()
    if length == 0 then return markMalformed(tree, buffer, "empty request") end
    local typeByte = signedByte(buffer(0, 1):uint())
    local name = REQUEST_NAMES[typeByte]
    local size = REQUEST_SIZES[typeByte]
    if typeByte >= 1 then name, size = "position report", REPORT_SIZE end
    if name == nil then
        tree:add(f.type, buffer(0, 1))
        tree:add_proto_expert_info(unrecognised)
        return "unrecognised type " .. typeByte
    end
    tree:add(f.request, buffer(0, 1), name)
    if length < size then
        return markMalformed(tree, buffer, name .. " of " .. length .. " bytes, needs " .. size)
    end
    tree:add(f.type, buffer(0, 1))
    local summary = name
    if name == "position report" then
        tree:add(f.player, buffer(0, 1))
        tree:add(f.state, buffer(1, 1))
        position(tree, buffer, 2)
        summary = "report from " .. typeByte
    elseif name == "bullet" then
        tree:add(f.shooter, buffer(1, 1))
        position(tree, buffer, 2)
        summary = "bullet from " .. signedByte(buffer(1, 1):uint())
    elseif name == "hit" then
        tree:add(f.victim, buffer(1, 1))
        tree:add(f.damage, buffer(2, 1))
        tree:add(f.shooter, buffer(3, 1))
        summary = "hit on " .. signedByte(buffer(1, 1):uint()) .. " by " .. signedByte(buffer(3, 1):uint())
    elseif name == "respawn" then
        tree:add(f.player, buffer(1, 1))
        tree:add(f.respawn_arg, buffer(2, 1))
        summary = "respawn of " .. signedByte(buffer(1, 1):uint())
    elseif name == "quit" then
        tree:add(f.player, buffer(1, 1))
        summary = "quit of " .. signedByte(buffer(1, 1):uint())
    end
    if length > size then tree:add(f.trailing, buffer(size, length - size)) end
    return summary
end

local function replyTree(buffer, tree)
    local length = buffer:len()
    if length == 1 then
        local byte = buffer(0, 1):uint()
        if byte == PING_REPLY then
            tree:add(f.reply, buffer(0, 1), "ping answer")
            tree:add(f.ping_answer, buffer(0, 1))
            return "ping answer"
        end
        local id = signedByte(byte)
        if id < 1 then return markMalformed(tree, buffer, "join answer " .. id .. " is no id") end
        tree:add(f.reply, buffer(0, 1), "join answer")
        tree:add(f.join_id, buffer(0, 1))
        if id == JOIN_FULL then return "join answer: server full" end
        return "join answer: id " .. id
    end
    -- An update: the notices due, then entries of ENTRY_SIZE bytes.
    local at = 0
    local notices = {}
    if at + 3 <= length and buffer(at, 1):uint() == TAG_HEALTH then
        notices[#notices + 1] = { f.health, at }
        at = at + 3
    end
    if at + 3 <= length and buffer(at, 1):uint() == TAG_SCORE then
        notices[#notices + 1] = { f.score, at }
        at = at + 3
    end
    if (length - at) % ENTRY_SIZE ~= 0 then
        return markMalformed(tree, buffer, "update of " .. length .. " bytes is no run of notices and entries")
    end
    tree:add(f.reply, buffer(0, length), "update")
    for _, notice in ipairs(notices) do tree:add_le(notice[1], buffer(notice[2] + 1, 2)) end
    local players, bullets = 0, 0
    while at < length do
        local entry = buffer(at, ENTRY_SIZE)
        if entry(0, 1):uint() == TAG_BULLET then
            local sub = tree:add(f.entry, entry, "bullet")
            sub:add(f.bullet_shooter, entry(1, 1))
            position(sub, entry, 2)
            bullets = bullets + 1
        else
            local sub = tree:add(f.entry, entry, "player")
            sub:add(f.entry_player, entry(0, 1))
            sub:add(f.entry_state, entry(1, 1))
            position(sub, entry, 2)
            players = players + 1
        end
        at = at + ENTRY_SIZE
    end
    return "update: " .. #notices .. " notices, " .. players .. " players, " .. bullets .. " bullets"
end

function proto.dissector(buffer, pinfo, tree)
    pinfo.cols.protocol = "skirmish"
    local subtree = tree:add(proto, buffer(), "skirmish")
    local serverPort = pinfo.match_uint
    local toServer = pinfo.dst_port == serverPort
    subtree:add(f.direction, toServer and "request" or "reply")
    local summary
    if toServer then summary = requestTree(buffer, subtree) else summary = replyTree(buffer, subtree) end
    pinfo.cols.info = (toServer and "Request: " or "Reply: ") .. summary
    return buffer:len()
end

DissectorTable.get("udp.port"):add(1234, proto)
