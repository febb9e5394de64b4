// Boot device access: the cross-process boot lock, the kernel's install
// count, and the mount forms of the two boot partitions. Every other user of
// a boot partition works between one mount form here and its matching
// unmount.
#pragma once

// IPC key of the boot lock. The other programs of the system that touch the
// boot partitions use the same key: never change it.
inline constexpr int kBootSemKey = 154359816;
// Written "1" after taking the boot lock and "0" before releasing it.
inline constexpr char kBootInstallFlagPath[] = "/proc/sys/kernel/vesk_install_flag";
inline constexpr char kBootDevFactory[] = "/dev/veskboot1";  // factory partition, EFI files
inline constexpr char kBootDevBoot[] = "/dev/veskboot2";     // boot images, their lists
inline constexpr char kBootMountPoint[] = "/tmp/bootmnt";
inline constexpr char kEfiMountPoint[] = "/boot/efi";
// Mode of VESKBootPartSwitch and VESKEfiPartSwitch that mounts; any other
// value unmounts.
inline constexpr int kBootSwitchMount = 1;

// 1: the device boots from the veskboot partitions (always on this
// platform); the lock then also maintains the install count.
[[nodiscard]] int VESKBootHasPartitions();

// Finds the boot lock's semaphore set, creating it with the value 1 (free)
// when no program has yet; an existing set keeps its value. Returns 1 with
// the id in *pSemId, 0 on failure (null pSemId, semget or the first setval
// failed).
[[nodiscard]] int VESKBootSemGet(int* pSemId);

// Takes the semaphore (blocks while another process holds it), with undo so
// that the kernel gives it back if this process dies. Returns 1 when taken,
// 0 on failure (logged).
[[nodiscard]] int VESKBootSemWait();

// Gives the semaphore back. Only a process that took it with
// VESKBootSemWait gives it back: without that, nothing is signalled and the
// result is 0, so the semaphore never exceeds 1. Returns 1 when released, 0
// on failure (logged).
int VESKBootSemSignal();

// Takes the boot lock: the semaphore, then (VESKBootHasPartitions) one
// install count raised through the install-flag file. Returns 1 when both are
// held, 0 when a step failed (logged; nothing is left held).
[[nodiscard]] int VESKBootLock();

// Releases what this process holds of the boot lock: lowers the install
// count it raised, then gives the semaphore back. A part this process does
// not hold is left alone. Returns 1, or 0 when lowering the count failed
// (logged); the semaphore is given back either way.
int VESKBootUnlock();

// Mounts szDev on szDir, creating szDir with "/bin/mkdir -p": as "ext2", else
// as "vfat", silently and with no other flag. szDir must be a real directory,
// never a link to one. Returns 0 when mounted, -1 otherwise; EBUSY (device or
// directory in use) is not logged, every other failure is.
[[nodiscard]] int VESKBootDevMount(const char* szDev, const char* szDir);

// Mode kBootSwitchMount: takes the boot lock and mounts szDev (null:
// "/dev/veskboot2") on "/tmp/bootmnt". Returns 0 with the lock held, or -1
// with the lock released when the mount failed. A failure to take the lock is
// logged and does not stop the mount. Any other mode: unmounts
// "/tmp/bootmnt" (its result ignored), releases the lock, returns 0.
int VESKBootPartSwitch(const char* szDev, int mode);
// VESKBootPartSwitch on "/dev/veskboot2", mode mount / unmount.
[[nodiscard]] int VESKBootPartMount();
int VESKBootPartUnmount();
// VESKBootPartSwitch on "/dev/veskboot1", mode mount / unmount.
[[nodiscard]] int VESKFactoryPartMount();
int VESKFactoryPartUnmount();

// A boot partition mounted on "/tmp/bootmnt", with the boot lock, for the
// life of a scope: what Mount() set up is taken down on scope exit, as
// VESKBootPartSwitch's unmount does, unless Unmount() or release() came
// first. The one way a caller should hold that mount across early returns.
class BootPartMountGuard {
public:
    // szDev: the partition Mount() mounts (kBootDevBoot, kBootDevFactory);
    // it must outlive the guard. Nothing is mounted yet.
    explicit BootPartMountGuard(const char* szDev = kBootDevBoot) : dev_(szDev) {}
    ~BootPartMountGuard() { (void)Unmount(); }
    BootPartMountGuard(const BootPartMountGuard&) = delete;
    BootPartMountGuard& operator=(const BootPartMountGuard&) = delete;

    // As VESKBootPartSwitch(szDev, kBootSwitchMount): 0 when mounted with
    // the lock held, -1 with nothing held. 0 at once when this guard already
    // holds the mount.
    [[nodiscard]] int Mount() {
        if (mounted_) return 0;
        mounted_ = VESKBootPartSwitch(dev_, kBootSwitchMount) == 0;
        return mounted_ ? 0 : -1;
    }
    // Takes the mount down and releases the lock now (VESKBootPartSwitch's
    // unmount and its result); 0 when this guard holds nothing.
    int Unmount() {
        if (!mounted_) return 0;
        mounted_ = false;
        return VESKBootPartSwitch(dev_, 0);
    }
    // The mount stays after the guard: the caller takes it down by hand.
    void release() { mounted_ = false; }
    bool mounted() const { return mounted_; }

private:
    const char* dev_;
    bool mounted_ = false;
};

// As VESKBootPartSwitch with "/dev/veskboot1" on "/boot/efi".
int VESKEfiPartSwitch(int mode);

// Clears what a dead holder of the boot lock left behind, before this
// process touches a boot partition: under the boot lock (so no live holder
// is at work), every mount of a boot partition still standing on
// "/tmp/bootmnt" or "/boot/efi" is unmounted, and for each one the install
// count its holder raised is lowered once (the kernel gives the semaphore
// back to a dead process, never the count). Mounts of other devices there
// are left alone (logged). Returns the number of stale mounts released, or
// -1 when one could not be unmounted (logged).
[[nodiscard]] int VESKBootStaleRelease();
