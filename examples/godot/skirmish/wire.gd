# The server's datagrams, byte for byte, as the engine's own buffers write
# them: multi-byte fields little-endian, coordinates 32-bit floats, ids and
# 8-bit fields signed. One request or reply is one UDP datagram.
extends Reference

const JOIN = 0x80
const QUIT = 0xD6
const PING = 0xE0
const RESPAWN = 0xF8
const HIT = 0xFE
const SHOT = 0xFF

const PONG = 0xC0
const FULL = 127         # the join answer when no id from 1 to 126 is free
const TAG_HEALTH = 0xFE  # update reply items: notices first, then entries
const TAG_SCORE = 0xFD
const TAG_BULLET = 0xFF
const NOTICE_SIZE = 3
const ENTRY_SIZE = 14
const DEAD = -1          # a player entry's state while dead or not spawned
const WALKING = 0x77     # 'w', the state this client reports


static func _buffer() -> StreamPeerBuffer:
	var buffer = StreamPeerBuffer.new()
	buffer.big_endian = false
	return buffer


static func _with_position(first: int, second: int, at: Vector3) -> PoolByteArray:
	var buffer = _buffer()
	buffer.put_u8(first)
	buffer.put_u8(second)
	buffer.put_float(at.x)
	buffer.put_float(at.y)
	buffer.put_float(at.z)
	return buffer.data_array


static func join() -> PoolByteArray:
	return PoolByteArray([JOIN])


static func ping() -> PoolByteArray:
	return PoolByteArray([PING])


# A position report: the sender's own id is the first byte.
static func report(id: int, state: int, at: Vector3) -> PoolByteArray:
	return _with_position(id, state, at)


static func shot(shooter: int, at: Vector3) -> PoolByteArray:
	return _with_position(SHOT, shooter, at)


# Damage is a signed byte: 1 to 100 on a server that plays fair.
static func hit(victim: int, damage: int, shooter: int) -> PoolByteArray:
	return PoolByteArray([HIT, victim, damage & 0xFF, shooter])


static func respawn(id: int) -> PoolByteArray:
	return PoolByteArray([RESPAWN, id, 0])


static func quit(id: int) -> PoolByteArray:
	return PoolByteArray([QUIT, id])


# An update reply as a Dictionary: "health" and "score" (null unless the
# reply carries their notice), "players" ([{id, state, position}], ascending
# id) and "bullets" ([{owner, position}], in firing order). Null when the
# bytes are not an update reply: notices after an entry, or a cut entry.
static func decode_update(bytes: PoolByteArray):
	var update = {"health": null, "score": null, "players": [], "bullets": []}
	var buffer = _buffer()
	buffer.data_array = bytes
	var at = 0
	var entries_started = false
	while at < bytes.size():
		var tag = bytes[at]
		if tag == TAG_HEALTH or tag == TAG_SCORE:
			if entries_started or bytes.size() - at < NOTICE_SIZE:
				return null
			buffer.seek(at + 1)
			update["health" if tag == TAG_HEALTH else "score"] = buffer.get_16()
			at += NOTICE_SIZE
			continue
		if bytes.size() - at < ENTRY_SIZE:
			return null
		entries_started = true
		buffer.seek(at + 1)
		var second = buffer.get_8()
		var position = Vector3(buffer.get_float(), buffer.get_float(), buffer.get_float())
		if tag == TAG_BULLET:
			update["bullets"].append({"owner": second, "position": position})
		else:
			update["players"].append({"id": tag, "state": second, "position": position})
		at += ENTRY_SIZE
	return update
