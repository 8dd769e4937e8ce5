// The C API of skirmish.h for C#, through P/Invoke into libskirmish_client.so
// (Linux) or skirmish_client.dll (Windows). The structs mirror the header's
// field for field, in sequential layout; texts the library owns come back as
// pointers, so that the marshaller frees nothing of its.
using System;
using System.Runtime.InteropServices;

public enum SkirmishEventKind {
    Joined = 1, ServerFull = 2, Update = 3, Pong = 4, JoinTimeout = 5,
    PingTimeout = 6, NothingListening = 7, Malformed = 8, SocketError = 9,
}

[StructLayout(LayoutKind.Sequential)]
public struct SkirmishOptions { public int timeoutMs, joinAttempts; public ushort localPort; }

[StructLayout(LayoutKind.Sequential)]
public struct SkirmishPlayer { public int id, state; public float x, y, z; }
[StructLayout(LayoutKind.Sequential)]
public struct SkirmishBullet { public int shooter; public float x, y, z; }

[StructLayout(LayoutKind.Sequential)]
public struct SkirmishEvent {
    public int kind, playerId; public long roundTripNs; public int errorCode;
    public int hasHealth, health, hasScore, score, playerCount, bulletCount;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = Skirmish.MaxEntries)] public SkirmishPlayer[] players;
    [MarshalAs(UnmanagedType.ByValArray, SizeConst = Skirmish.MaxEntries)] public SkirmishBullet[] bullets;
    [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 160)] public string text;
}

public static class Skirmish {
    public const int Ok = 0, MaxEntries = 21, DeadState = 0xFF;
    const string Lib = "skirmish_client";
    const CallingConvention C = CallingConvention.Cdecl;

    [DllImport(Lib, CallingConvention = C)] public static extern void skirmish_options_default(out SkirmishOptions options);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_open(string host, ushort port, ref SkirmishOptions options,
                                                                                     out IntPtr client, byte[] error, int errorSize);
    [DllImport(Lib, CallingConvention = C)] public static extern void skirmish_close(IntPtr client);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_join(IntPtr client);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_report(IntPtr client, byte state, float x, float y, float z);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_shoot(IntPtr client, float x, float y, float z);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_hit(IntPtr client, int victim, int damage);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_respawn(IntPtr client, byte argument);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_quit(IntPtr client);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_ping(IntPtr client);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_poll(IntPtr client, [Out] SkirmishEvent[] events, int capacity);
    [DllImport(Lib, CallingConvention = C)] public static extern int skirmish_player_id(IntPtr client);
    [DllImport(Lib, CallingConvention = C)] static extern IntPtr skirmish_status_text(int status);
    [DllImport(Lib, CallingConvention = C)] static extern IntPtr skirmish_last_error(IntPtr client);

    public static string StatusText(int status) { return Marshal.PtrToStringAnsi(skirmish_status_text(status)); }
    public static string LastError(IntPtr client) { return Marshal.PtrToStringAnsi(skirmish_last_error(client)); }
}
