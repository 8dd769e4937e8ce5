# The headless entry: plays the main scene with autoplay on, against the
# server named by the environment, and ends with the scene's exit code.
#   SKIRMISH_HOST (127.0.0.1)  SKIRMISH_PORT (1234)  SKIRMISH_SECONDS (10)
#   godot3-server --path examples/godot -s headless.gd
extends SceneTree


func _init() -> void:
	var scene = load("res://main.tscn").instance()
	scene.host = _setting("SKIRMISH_HOST", "127.0.0.1")
	scene.port = int(_setting("SKIRMISH_PORT", "1234"))
	scene.play_seconds = float(_setting("SKIRMISH_SECONDS", "10"))
	scene.autoplay = true
	scene.connect("finished", self, "_on_finished", [scene])
	root.call_deferred("add_child", scene)


func _setting(name: String, fallback: String) -> String:
	var value = OS.get_environment(name)
	return value if value != "" else fallback


func _on_finished(exit_code: int, scene) -> void:
	var stats = scene.stats
	print("summary reports=%d replies=%d shots=%d hits=%d bullets=%d moved=%s bullet_owners=%s" % [
		stats["reports"], stats["replies"], stats["shots"], stats["hits"], stats["bullets"],
		_ids(stats["moved"]), _ids(stats["bullet_owners"])])
	OS.exit_code = exit_code
	quit()


func _ids(set: Dictionary) -> String:
	var ids = set.keys()
	ids.sort()
	var words = PoolStringArray()
	for id in ids:
		words.append(str(id))
	return words.join(",")
