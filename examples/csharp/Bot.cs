// A headless bot on the C API from C#, the way a game engine's binding drives
// it: it joins, runs in a circle, shoots now and then, pings, and prints every
// event it sees, one frame every 16 ms. The same player as bot.c, with the
// same output.
//
//   mono bot.exe HOST PORT [FRAMES]    (FRAMES defaults to 120, about two seconds)
//
// Exits 0 when it joined and saw at least one update, 1 otherwise.
using System;
using System.Globalization;
using System.Text;
using System.Threading;

static class Bot {
    const int FrameMs = 16;
    const int JoinFrames = 200; // give up joining after about 3 s

    static bool joined, gaveUp;
    static int playerId, updates;
    // Kept for the whole run, as an engine keeps it in a field: one poll
    // fills it in place.
    static readonly SkirmishEvent[] events = new SkirmishEvent[8];

    static string Fixed(double value, int decimals) {
        return value.ToString("F" + decimals, CultureInfo.InvariantCulture);
    }

    static void Print(SkirmishEvent e) {
        switch ((SkirmishEventKind)e.kind) {
            case SkirmishEventKind.Joined:
                Console.WriteLine("joined as player " + e.playerId);
                playerId = e.playerId;
                joined = true;
                break;
            case SkirmishEventKind.Update:
                ++updates;
                if (e.hasHealth != 0) Console.WriteLine("health " + e.health);
                if (e.hasScore != 0) Console.WriteLine("score " + e.score);
                for (int i = 0; i < e.playerCount; ++i) {
                    SkirmishPlayer p = e.players[i];
                    if (p.state == Skirmish.DeadState) {
                        Console.WriteLine("player " + p.id + " is dead");
                    } else {
                        Console.WriteLine("player " + p.id + " at " + Fixed(p.x, 2) + " " + Fixed(p.y, 2) + " " + Fixed(p.z, 2));
                    }
                }
                for (int i = 0; i < e.bulletCount; ++i) {
                    SkirmishBullet b = e.bullets[i];
                    Console.WriteLine("bullet from player " + b.shooter + " at " + Fixed(b.x, 2) + " " + Fixed(b.y, 2) + " " + Fixed(b.z, 2));
                }
                break;
            case SkirmishEventKind.Pong:
                Console.WriteLine("round trip " + Fixed(e.roundTripNs / 1e6, 3) + " ms");
                break;
            case SkirmishEventKind.ServerFull:
            case SkirmishEventKind.JoinTimeout:
                Console.WriteLine("cannot join: " + (e.kind == (int)SkirmishEventKind.ServerFull ? "server full" : e.text));
                gaveUp = true;
                break;
            default:
                Console.WriteLine("event " + e.kind + ": " + e.text);
                break;
        }
    }

    // Takes every event queued for this frame.
    static bool Drain(IntPtr client) {
        int got;
        do {
            got = Skirmish.skirmish_poll(client, events, events.Length);
            if (got < 0) {
                Console.Error.WriteLine("bot: poll failed: " + Skirmish.StatusText(got));
                return false;
            }
            for (int i = 0; i < got; ++i) Print(events[i]);
        } while (got == events.Length);
        return true;
    }

    static bool Check(int status, string what, IntPtr client) {
        if (status == Skirmish.Ok) return true;
        Console.Error.WriteLine("bot: " + what + " failed: " + Skirmish.StatusText(status) + " (" + Skirmish.LastError(client) + ")");
        return false;
    }

    static int Main(string[] args) {
        ushort port;
        if (args.Length < 2) {
            Console.Error.WriteLine("usage: bot HOST PORT [FRAMES]");
            return 2;
        }
        if (!ushort.TryParse(args[1], out port) || port == 0) {
            Console.Error.WriteLine("bot: bad port '" + args[1] + "': expected 1 to 65535");
            return 2;
        }
        int frames = args.Length > 2 ? int.Parse(args[2], CultureInfo.InvariantCulture) : 120;

        SkirmishOptions options;
        Skirmish.skirmish_options_default(out options);
        IntPtr client;
        byte[] error = new byte[256];
        if (Skirmish.skirmish_open(args[0], port, ref options, out client, error, error.Length) != Skirmish.Ok) {
            Console.Error.WriteLine("bot: cannot open " + args[0] + ":" + port + ": " + Encoding.UTF8.GetString(error).TrimEnd('\0'));
            return 1;
        }
        try {
            if (!Check(Skirmish.skirmish_join(client), "join", client)) return 1;
            for (int frame = 0; frame < JoinFrames && !joined && !gaveUp; ++frame) {
                if (!Drain(client)) return 1;
                if (!joined) Thread.Sleep(FrameMs);
            }
            if (!joined) return 1;
            if (Skirmish.skirmish_player_id(client) != playerId) {
                Console.Error.WriteLine("bot: the client holds id " + Skirmish.skirmish_player_id(client) + ", the join gave " + playerId);
                return 1;
            }
            if (!Check(Skirmish.skirmish_respawn(client, 0), "respawn", client)) return 1;

            for (int frame = 0; frame < frames; ++frame) {
                float angle = frame * 0.05f;
                float x = 10.0f * (float)Math.Cos(angle), y = 10.0f * (float)Math.Sin(angle);
                if (!Check(Skirmish.skirmish_report(client, (byte)'r', x, y, 0.0f), "report", client)) break;
                if (frame % 20 == 10 && !Check(Skirmish.skirmish_shoot(client, x, y, 1.0f), "shoot", client)) break;
                if (frame % 60 == 0 && !Check(Skirmish.skirmish_ping(client), "ping", client)) break;
                Thread.Sleep(FrameMs); // the rest of the frame: render, simulate
                if (!Drain(client)) break;
            }
            Check(Skirmish.skirmish_quit(client), "quit", client);
        } finally {
            Skirmish.skirmish_close(client);
            Console.WriteLine(updates + " updates");
        }
        return joined && updates > 0 ? 0 : 1;
    }
}
