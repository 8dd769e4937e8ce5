# The match as this engine shows it: the local player (arrow keys to walk,
# Enter or Space to shoot) reports its position every physics frame; each
# update reply moves a node per other player, drops short-lived bullet nodes
# and sets the label's health and score. With autoplay on, the player walks a
# circle and shoots by itself, as the headless run needs.
extends Spatial

const Connection = preload("res://skirmish/connection.gd")
const Wire = Connection.Wire  # one load of the file: the editor warns of two

signal finished(exit_code)

export var host = "127.0.0.1"
export var port = 1234
export var autoplay = false
export var play_seconds = 0.0   # 0: until the window closes

const ARENA_CENTRE = Vector3(50, 0, 50)
const WALK_SPEED = 5.0          # metres per second
const SIGHT_RANGE = 40.0        # a shot can hit a player this close
const SHOOT_EVERY = 0.5         # seconds between autoplay's shots
const RESPAWN_AFTER = 0.5       # seconds dead before respawning
const RESPAWN_RETRY = 1.0       # a respawn gets no answer and may be lost
const BULLET_LIFE_MSEC = 500

var connection = Connection.new()
var health = 0                  # a new player starts dead
var score = 0
var others = {}                 # id -> {"node", "state", "position"}
var stats = {"reports": 0, "replies": 0, "shots": 0, "hits": 0, "bullets": 0,
		"moved": {}, "bullet_owners": {}, "health_seen": []}

var _player_mesh = CubeMesh.new()
var _bullet_mesh = SphereMesh.new()
var _bullets = []               # [{"node", "born"}]
var _elapsed = 0.0
var _dead_since = 0.0
var _respawned_at = -RESPAWN_RETRY
var _next_shot = SHOOT_EVERY
var _done = false


func _ready() -> void:
	_player_mesh.size = Vector3(2, 3, 2)
	_bullet_mesh.radius = 0.3
	_bullet_mesh.height = 0.6
	$Me.translation = ARENA_CENTRE + Vector3(4, 0, 0)
	$Camera.look_at_from_position(ARENA_CENTRE + Vector3(0, 70, 60), ARENA_CENTRE, Vector3.UP)
	$Sun.look_at_from_position(ARENA_CENTRE + Vector3(20, 50, 30), ARENA_CENTRE, Vector3.UP)
	var error = connection.open(host, port)
	if error != OK:
		_finish(1, "cannot open a UDP socket to %s (error %d)" % [connection.address(), error])
		return
	_show("joining %s" % connection.address())


func _physics_process(delta: float) -> void:
	if _done:
		return
	_elapsed += delta
	for event in connection.poll():
		_on_event(event)
		if _done:
			return
	if not connection.playing():
		return
	_move($Me, delta)
	# Every frame, standing still too: a report is how the player stays in the
	# match and the only way it learns what changed.
	connection.report(Wire.WALKING, $Me.translation)
	stats["reports"] += 1
	_respawn_when_due()
	if health > 0 and (_shoot_pressed() or (autoplay and _elapsed >= _next_shot)):
		_next_shot = _elapsed + SHOOT_EVERY
		_shoot()
	_expire_bullets()
	if play_seconds > 0 and _elapsed >= play_seconds:
		connection.quit()
		_finish(0, "quit")


func _notification(what: int) -> void:
	if what == NOTIFICATION_WM_QUIT_REQUEST or what == NOTIFICATION_PREDELETE:
		connection.quit()


func _on_event(event: Dictionary) -> void:
	match event["kind"]:
		"joined":
			print("joined as %d" % connection.id)
			_show("joined as %d" % connection.id)
			connection.respawn()
			_respawned_at = _elapsed
		"full":
			_finish(2, "server full (127): no player id is free at %s" % connection.address())
		"no_answer":
			_finish(1, "no answer to join from %s after %d tries" % [connection.address(), Connection.JOIN_TRIES])
		"gone":
			_finish(1, "the server at %s stopped answering: no reply for %d s" % [connection.address(), Connection.SILENCE_MSEC / 1000])
		"update":
			_apply(event["update"])


func _apply(update: Dictionary) -> void:
	stats["replies"] += 1
	if update["health"] != null:
		if update["health"] <= 0 and health > 0:
			_dead_since = _elapsed
		health = update["health"]
		stats["health_seen"].append(health)
		print("health %d" % health)
	if update["score"] != null:
		score = update["score"]
		print("score %d" % score)
	for entry in update["players"]:
		_place(entry)
	for bullet in update["bullets"]:
		_drop_bullet(bullet)
	var alive = "health %d" % health if health > 0 else "dead"
	_show("player %d   %s   score %d   players %d" % [connection.id, alive, score, others.size()])


func _place(entry: Dictionary) -> void:
	var id = entry["id"]
	if not others.has(id):
		var node = MeshInstance.new()
		node.mesh = _player_mesh
		node.name = "Player%d" % id
		$Others.add_child(node)
		others[id] = {"node": node, "state": Wire.DEAD, "position": entry["position"]}
	var other = others[id]
	if other["position"] != entry["position"] and not stats["moved"].has(id):
		stats["moved"][id] = true
		print("player %d moved" % id)
	other["state"] = entry["state"]
	other["position"] = entry["position"]
	other["node"].translation = entry["position"]
	other["node"].visible = entry["state"] != Wire.DEAD


func _drop_bullet(bullet: Dictionary) -> void:
	stats["bullets"] += 1
	var owner = bullet["owner"]
	if not stats["bullet_owners"].has(owner):
		stats["bullet_owners"][owner] = true
		print("bullet from %d" % owner)
	var node = MeshInstance.new()
	node.mesh = _bullet_mesh
	node.translation = bullet["position"]
	$Bullets.add_child(node)
	_bullets.append({"node": node, "born": OS.get_ticks_msec()})


func _expire_bullets() -> void:
	var now = OS.get_ticks_msec()
	while not _bullets.empty() and now - _bullets[0]["born"] >= BULLET_LIFE_MSEC:
		_bullets.pop_front()["node"].queue_free()


# The first respawn goes out on joining; a player that died respawns after a
# pause, and a respawn that seems lost (still no health) is sent again.
func _respawn_when_due() -> void:
	if health > 0:
		return
	if _elapsed - _dead_since >= RESPAWN_AFTER and _elapsed - _respawned_at >= RESPAWN_RETRY:
		connection.respawn()
		_respawned_at = _elapsed


# The shot goes out before the hit it causes; the hit names a living player
# in sight, as the shooter.
func _shoot() -> void:
	connection.shoot($Me.translation)
	stats["shots"] += 1
	var victim = _player_in_sight()
	if victim != 0:
		connection.hit(victim, 10 + randi() % 25)
		stats["hits"] += 1


func _player_in_sight() -> int:
	var nearest = 0
	var nearest_distance = SIGHT_RANGE
	for id in others:
		var other = others[id]
		var distance = other["position"].distance_to($Me.translation)
		if other["state"] != Wire.DEAD and distance <= nearest_distance:
			nearest = id
			nearest_distance = distance
	return nearest


func _move(me: Spatial, delta: float) -> void:
	if health <= 0:
		return
	if autoplay:
		var angle = _elapsed * WALK_SPEED / 4.0
		me.translation = ARENA_CENTRE + Vector3(cos(angle), 0, sin(angle)) * 4.0
		return
	var direction = Vector3(Input.get_action_strength("ui_right") - Input.get_action_strength("ui_left"), 0,
			Input.get_action_strength("ui_down") - Input.get_action_strength("ui_up"))
	me.translation += direction.normalized() * WALK_SPEED * delta


func _shoot_pressed() -> bool:
	return not autoplay and Input.is_action_just_pressed("ui_accept")


func _show(text: String) -> void:
	$Hud/Label.text = text


func _finish(exit_code: int, message: String) -> void:
	_done = true
	if exit_code == 0:
		print(message)
	else:
		printerr("skirmish: " + message)
	_show(message)
	emit_signal("finished", exit_code)
