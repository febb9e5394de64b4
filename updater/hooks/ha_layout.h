// Where the HA software keeps its tools. It comes in two layouts: built into
// the system, or as the HighAvailability package (its INFO file tells). The
// HA hooks take every path from here.
#pragma once

// Present when the package layout is installed.
inline constexpr char kHAPackageInfo[] = "/var/packages/HighAvailability/INFO";

// The HA command-line tool: built in, in the package's target, and the
// package's link to it on the search path.
inline constexpr char kHABuiltinTool[] = "/usr/vesk/veskha/sbin/veskha";
inline constexpr char kHAPackageTool[] = "/var/packages/HighAvailability/target/sbin/veskha";
inline constexpr char kHAPackageToolLink[] = "/usr/local/bin/veskha";

// The cluster messenger: the system's own, the built-in layout's and the
// package's.
inline constexpr char kHASystemMessenger[] = "/bin/crm_node";
inline constexpr char kHABuiltinMessenger[] = "/usr/bin/crm_node";
inline constexpr char kHAPackageMessenger[] = "/usr/local/bin/crm_node";

// rsync password-file options of the configuration sync service.
inline constexpr char kHABuiltinRsyncPassword[] =
    "--password-file=/usr/vesk/veskha/etc/confsync/rsync.pw";
inline constexpr char kHAPackageRsyncPassword[] =
    "--password-file=/var/packages/HighAvailability/etc/confsync/rsync.pw";

// Whether the package layout is installed (kHAPackageInfo exists).
[[nodiscard]] bool UPDTHAPackageLayout();
