# One player's connection to the server, on one socket for the whole match:
# the server binds a player to the address and port that joined, so a new
# socket (a new source port) would be a stranger. poll() is called every
# frame; it sends the join again until it is answered and turns each datagram
# into an event for the game.
extends Reference

const Wire = preload("res://skirmish/wire.gd")

const JOIN_TRIES = 16         # a lossy link that drops a fifth each way still joins
const JOIN_RETRY_MSEC = 250
const SILENCE_MSEC = 3000     # this long with reports and no reply: the server is gone

enum State { CLOSED, JOINING, PLAYING, FULL, NO_ANSWER, GONE }

var state = State.CLOSED
var id = 0
var host = ""
var port = 0
var _udp = PacketPeerUDP.new()
var _join_tries = 0
var _join_sent_at = 0
var _last_reply_at = 0


func open(server_host: String, server_port: int) -> int:
	host = server_host
	port = server_port
	var error = _udp.connect_to_host(host, port)
	if error != OK:
		return error
	state = State.JOINING
	_send_join(OS.get_ticks_msec())
	return OK


func address() -> String:
	return "%s:%d" % [host, port]


# Events since the last call, oldest first: {"kind": "joined"}, {"kind":
# "full"}, {"kind": "no_answer"}, {"kind": "update", "update": ...} and
# {"kind": "gone"}.
func poll() -> Array:
	var now = OS.get_ticks_msec()
	var events = []
	while _udp.get_available_packet_count() > 0:
		var bytes = _udp.get_packet()
		if _udp.get_packet_error() != OK:
			continue
		var event = _take(bytes, now)
		if event != null:
			events.append(event)
	if state == State.JOINING and now - _join_sent_at >= JOIN_RETRY_MSEC:
		if _join_tries >= JOIN_TRIES:
			state = State.NO_ANSWER
			events.append({"kind": "no_answer"})
		else:
			_send_join(now)
	if state == State.PLAYING and now - _last_reply_at >= SILENCE_MSEC:
		state = State.GONE
		events.append({"kind": "gone"})
	return events


func _take(bytes: PoolByteArray, now: int):
	if state == State.JOINING:
		# While joining, only the one-byte answer counts.
		if bytes.size() != 1:
			return null
		if bytes[0] == Wire.FULL:
			state = State.FULL
			return {"kind": "full"}
		id = bytes[0]
		state = State.PLAYING
		_last_reply_at = now
		return {"kind": "joined"}
	if state != State.PLAYING:
		return null
	# A late answer to a repeated join is one byte: never an update.
	if bytes.size() == 1:
		return null
	var update = Wire.decode_update(bytes)
	if update == null:
		return null
	_last_reply_at = now
	return {"kind": "update", "update": update}


func _send_join(now: int) -> void:
	_join_tries += 1
	_join_sent_at = now
	_udp.put_packet(Wire.join())


func playing() -> bool:
	return state == State.PLAYING


func report(state_character: int, at: Vector3) -> void:
	if playing():
		_udp.put_packet(Wire.report(id, state_character, at))


func respawn() -> void:
	if playing():
		_udp.put_packet(Wire.respawn(id))


func shoot(at: Vector3) -> void:
	if playing():
		_udp.put_packet(Wire.shot(id, at))


func hit(victim: int, damage: int) -> void:
	if playing():
		_udp.put_packet(Wire.hit(victim, damage, id))


# Leaves the match, freeing the id for the next player.
func quit() -> void:
	if playing():
		_udp.put_packet(Wire.quit(id))
		state = State.CLOSED
	_udp.close()
