// The mount table parser, the kinds of drives, the drive list and the check of dropped folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "actions_fixture.h"
#include "disk_images.h"
#include "dispatch.h"
#include "drives.h"
#include "platform/mounts.h"
#include "program.h"
#include "scan/quarantine/places.h"
#include "scan/recycle/checks.h"
#include "test_support.h"

namespace brenza {
namespace {

using drives::DriveEntry;
using platform::BlockDevice;
using platform::DeviceKind;
using platform::DeviceLookup;
using platform::MountEntry;
using test::call_and_wait;

// The parser keeps five of these eight lines. It drops the line with no fields, the line whose
// device number is not numeric ("x:1") and the line that stops at the separator dash. It keeps a
// line with no optional tags, the final line that has no newline, and an nsfs line whose root is
// not a path.
TEST(Mountinfo, ParsesFieldsOptionalTagsAndEscapes) {
  const std::string text =
      "27 1 254:3 / / rw,relatime shared:1 master:4 - ext4 /dev/vda3 rw,discard\n"
      "40 27 0:45 /ana/Fotos\\040viejas /mnt/un\\040sitio\\011con\\134raros rw - nfs4 srv:/export\\040x rw\n"
      "41 27 0:46 / /mnt/sin-etiquetas rw - tmpfs tmpfs rw\n"
      "not a mountinfo line\n"
      "42 27 x:1 / /mnt/malo rw - ext4 /dev/x rw\n"
      "43 27 0:47 / /mnt/corto rw -\n"
      "44 27 0:48 / /mnt/sin-final rw - tmpfs tmpfs rw\n"
      "45 27 0:4 net:[4026532] /run/netns/a rw - nsfs nsfs rw";
  auto table = platform::parse_mountinfo(text);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].mount_id, 27u);
  EXPECT_EQ(table[0].parent_id, 1u);
  // "254:3" splits at the colon into major 254 and minor 3. The optional tags "shared:1 master:4"
  // are skipped up to the lone dash, and the file system type and source are taken after it.
  EXPECT_EQ(table[0].major, 254u);
  EXPECT_EQ(table[0].minor, 3u);
  EXPECT_EQ(table[0].root, "/");
  EXPECT_EQ(table[0].mount_point, "/");
  EXPECT_EQ(table[0].fs_type, "ext4");
  EXPECT_EQ(table[0].source, "/dev/vda3");
  // The octal escapes \040, \011 and \134 become a space, a tab and a backslash. They are undone
  // in the root, the mount point and the source alike.
  EXPECT_EQ(table[1].root, "/ana/Fotos viejas");
  EXPECT_EQ(table[1].mount_point, "/mnt/un sitio\tcon\\raros");
  EXPECT_EQ(table[1].fs_type, "nfs4");
  EXPECT_EQ(table[1].source, "srv:/export x");
  EXPECT_EQ(table[2].mount_point, "/mnt/sin-etiquetas");
  EXPECT_EQ(table[3].mount_point, "/mnt/sin-final");
  // The root is kept exactly as written, even though "net:[4026532]" is no folder.
  EXPECT_EQ(table[4].root, "net:[4026532]");
}

// Each name is checked against both predicates. The third list shows that fuse types are judged by
// their subtype: fuse.sshfs and fuse.rclone count as network, while fuse.portal, fuseblk and bare
// fuse are neither network nor pseudo, and neither are tmpfs and overlay.
TEST(Mountinfo, FileSystemFamilies) {
  for (std::string_view type : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs", "tracefs",
                                "securityfs", "bpf", "pstore", "efivarfs", "configfs", "autofs", "mqueue",
                                "hugetlbfs", "binfmt_misc", "fusectl"}) {
    // Streaming the type into the failure message names which entry of the list failed.
    EXPECT_TRUE(platform::is_pseudo_file_system(type)) << type;
  }
  for (std::string_view type : {"nfs", "nfs4", "cifs", "smb3", "9p", "sshfs", "fuse.sshfs", "fuse.rclone"}) {
    EXPECT_TRUE(platform::is_network_file_system(type)) << type;
  }
  for (std::string_view type : {"ext4", "tmpfs", "btrfs", "vfat", "fuseblk", "fuse.portal", "overlay", "fuse"}) {
    EXPECT_FALSE(platform::is_pseudo_file_system(type)) << type;
    EXPECT_FALSE(platform::is_network_file_system(type)) << type;
  }
}

// A computer with an NVMe system disk, a second SATA disk with btrfs, a DVD, a USB stick, network shares and
// the usual kernel mounts. Its devices are described by a lookup instead of the real /sys.
DeviceLookup sample_lookup() {
  // The map is static so that the lambdas below, which capture nothing, can still reach it after
  // this function returns. All four nvme numbers lead to the one disk nvme0n1, and the flag marks
  // sr0 and sdb as removable. Numbers missing here, such as 8:33 and every 0:x, get nullopt from
  // block_device.
  static const std::map<std::pair<unsigned, unsigned>, BlockDevice> devices = {
      {{259, 1}, {"nvme0n1", false}}, {{259, 2}, {"nvme0n1", false}}, {{259, 3}, {"nvme0n1", false}},
      {{259, 4}, {"nvme0n1", false}}, {{8, 2}, {"sda", false}},       {{8, 49}, {"sdd", false}},
      {{11, 0}, {"sr0", true}},       {{8, 17}, {"sdb", true}},       {{252, 0}, {"zram0", false}},
      {{7, 5}, {"loop5", false}},
  };
  DeviceLookup lookup;
  lookup.block_device = [](unsigned major, unsigned minor) -> std::optional<BlockDevice> {
    auto it = devices.find({major, minor});
    if (it == devices.end()) return std::nullopt;
    return it->second;
  };
  // Only /dev/sda2 resolves, to 8:2. The btrfs mounts in the table carry the anonymous number
  // 0:50, which block_device does not know, so this is the route by which they reach sda.
  lookup.device_of_source = [](const std::string& source) -> std::optional<dev_t> {
    if (source == "/dev/sda2") return ::makedev(8, 2);
    return std::nullopt;
  };
  return lookup;
}

// The table has thirty-one lines, and nineteen of them become rows in the test below. Lines that
// are left out include the proc, sysfs, cgroup2 and devtmpfs mounts, the folder of the root disk
// bound at /mnt/proyectos, the second view of 259:3, and the tmpfs that the ext4 at /mnt/tapado
// covers.
const char* const kSampleTable =
    "21 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "22 21 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw\n"
    "23 21 0:22 / /proc rw,nosuid - proc proc rw\n"
    "24 21 0:23 / /sys rw - sysfs sysfs rw\n"
    "25 24 0:24 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "26 21 0:25 / /run rw - tmpfs tmpfs rw,size=100k\n"
    "27 21 0:5 / /dev rw - devtmpfs udev rw\n"
    "28 27 0:26 / /dev/shm rw - tmpfs tmpfs rw\n"
    "29 21 0:27 / /tmp rw - tmpfs tmpfs rw\n"
    "30 21 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "31 21 0:41 / /mnt/compartida rw - cifs //srv/datos rw\n"
    "32 21 259:2 /home/ana/Proyectos /mnt/proyectos rw - ext4 /dev/nvme0n1p2 rw\n"
    "33 21 259:3 / /mnt/datos\\040personales rw - ext4 /dev/nvme0n1p3 rw\n"
    "34 33 259:3 / /mnt/otra-vista-del-disco rw - ext4 /dev/nvme0n1p3 rw\n"
    "35 21 11:0 / /media/ana/DVD\\040VIDEO ro - iso9660 /dev/sr0 ro\n"
    "36 21 8:17 / /media/ana/USB rw - vfat /dev/sdb1 rw\n"
    "37 21 0:50 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home\n"
    "38 21 0:50 /@datos /mnt/btrfs-datos rw - btrfs /dev/sda2 rw,subvol=/@datos\n"
    "39 21 0:60 / /mnt/ssh rw - fuse.sshfs ana@host:/ rw\n"
    "40 21 0:61 / /mnt/portal rw - fuse.portal portal rw\n"
    "41 21 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
    "42 21 7:4 / /mnt/imagen ro - squashfs /dev/loop4 ro\n"
    "43 21 259:4 / /mnt/disco\\134raro rw - ext4 /dev/nvme0n1p4 rw\n"
    "44 21 8:33 / /mnt/sin-sysfs rw - ext4 /dev/sdc1 rw\n"
    "45 21 0:80 / /mnt/tapado rw - tmpfs tmpfs rw\n"
    "46 45 8:49 / /mnt/tapado rw - ext4 /dev/sdd1 rw\n"
    "47 21 0:81 / /mnt/\xffx rw - tmpfs tmpfs rw\n"
    "48 21 252:0 / /mnt/zram rw - ext4 /dev/zram0 rw\n"
    "49 21 7:5 / /mnt/iso rw - iso9660 /dev/loop5 ro\n"
    "50 21 0:90 / /media/ana/nas2 rw - smb3 //nas/x rw\n"
    "51 21 0:91 / /mnt/ov rw - overlay overlay rw,lowerdir=/a,upperdir=/b,workdir=/c\n";

TEST(DriveList, KindsSizesAndOrderFromASampleTable) {
  std::set<std::string> asked;
  // Every mount point that is asked about is recorded, so the set check at the end shows which
  // kinds get sizes. Every answer is 1000 total and 400 free, except /mnt/tapado.
  drives::SpaceQuery space = [&](const std::string& mount_point) -> std::optional<platform::VolumeSpace> {
    asked.insert(mount_point);
    if (mount_point == "/mnt/tapado") return std::nullopt;  // a local volume whose size query fails
    return platform::VolumeSpace{1000, 400};
  };
  auto rows = drives::drive_entries(platform::parse_mountinfo(kSampleTable), sample_lookup(), space);

  struct Row {
    std::string root, kind;
    bool sized;
  };
  // The expected rows are in byte order of the root. /mnt/sin-sysfs (8:33, unknown to the lookup)
  // and /mnt/portal become the plain kind "Unidad" with no size. /mnt/zram, /tmp and the tmpfs
  // with the odd name are RAM disks.
  const Row expected[] = {
      {"/", "Disco local", true},
      {"/home", "Disco local", true},  // btrfs: its device is the node named as source
      {"/media/ana/DVD VIDEO", "Unidad óptica", false},
      {"/media/ana/USB", "Extraíble", false},
      {"/media/ana/nas2", "Red", false},
      {"/mnt/btrfs-datos", "Disco local", true},  // another subvolume of the same btrfs: a different place
      {"/mnt/compartida", "Red", false},
      {"/mnt/datos personales", "Disco local", true},
      {"/mnt/disco\\raro", "Disco local", true},
      {"/mnt/iso", "Unidad óptica", false},  // a disc image mounted from a file
      {"/mnt/nas", "Red", false},
      {"/mnt/ov", "Disco local", true},
      {"/mnt/portal", "Unidad", false},
      {"/mnt/sin-sysfs", "Unidad", false},
      {"/mnt/ssh", "Red", false},
      {"/mnt/tapado", "Disco local", false},  // the ext4 mounted over the tmpfs; its size query failed
      {"/mnt/zram", "Disco RAM", true},
      {"/mnt/\xEF\xBF\xBDx", "Disco RAM", true},  // display form of a name that is not UTF-8
      {"/tmp", "Disco RAM", true},
  };
  // Asserting the size first keeps the indexed loop from reading past either array.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].root);
    EXPECT_EQ(rows[i].root, expected[i].root);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    // A sized row must carry both 1000 and 400. Every other row carries neither value.
    if (expected[i].sized) {
      EXPECT_EQ(rows[i].totalBytes, std::optional<std::uint64_t>(1000));
      EXPECT_EQ(rows[i].freeBytes, std::optional<std::uint64_t>(400));
    } else {
      EXPECT_FALSE(rows[i].totalBytes.has_value());
      EXPECT_FALSE(rows[i].freeBytes.has_value());
    }
  }
  // Sizes are asked of local and RAM disks only, by the raw bytes of the mount point; never of a network,
  // removable, optical or unknown drive.
  const std::set<std::string> local = {"/",         "/home",    "/mnt/btrfs-datos", "/mnt/datos personales",
                                       "/mnt/disco\\raro", "/mnt/ov", "/mnt/tapado", "/mnt/zram",
                                       "/mnt/\xffx", "/tmp"};
  // The set has ten names. It includes /mnt/tapado even though that row has no size, so a failed
  // query leaves the row in the list without sizes rather than dropping it. /mnt/\xffx is asked
  // with its raw 0xFF byte, while the row shows the replacement character.
  EXPECT_EQ(asked, local);
}

// drive_mounts is applied straight to the parsed table, with no device lookup. In the second case,
// "/mnt/d" (6 bytes) beats "/mnt/el-disco" (13 bytes). In the third case the earlier line wins
// even though "/mnt/a" sorts before "/mnt/b". In the fourth case the result lists "/" before
// "/mnt/a", although the table has them the other way round.
TEST(DriveList, APlaceShownTwiceIsListedOnce) {
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::string> expected;
  };
  // "/a" is a byte prefix of "/ab" but not a whole folder above it, so both are kept. Likewise
  // "/run/mediateca" is not taken as a place under "/run/media". The autofs mount that sits on the
  // same point as the ext4 hides it, and autofs is pseudo, so nothing at all is listed.
  const Case cases[] = {
      {"a bind mount of a folder before its whole file system",
       "1 0 8:1 /datos/fotos /mnt/fotos rw - ext4 /dev/sda1 rw\n"
       "2 0 8:1 / /mnt/disco rw - ext4 /dev/sda1 rw\n",
       {"/mnt/disco"}},
      {"the whole file system twice: the shorter mount point",
       "1 0 8:1 / /mnt/el-disco rw - ext4 /dev/sda1 rw\n"
       "2 0 8:1 / /mnt/d rw - ext4 /dev/sda1 rw\n",
       {"/mnt/d"}},
      {"the same folder twice with equal lengths: the earlier",
       "1 0 8:1 /x /mnt/b rw - ext4 /dev/sda1 rw\n"
       "2 0 8:1 /x /mnt/a rw - ext4 /dev/sda1 rw\n",
       {"/mnt/b"}},
      {"the root of the computer is never the one left out",
       "1 0 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
       "2 0 8:1 /sub / rw - ext4 /dev/sda1 rw\n",
       {"/", "/mnt/a"}},
      {"two folders of one file system that do not contain each other",
       "1 0 8:1 /a /mnt/a rw - ext4 /dev/sda1 rw\n"
       "2 0 8:1 /ab /mnt/ab rw - ext4 /dev/sda1 rw\n",
       {"/mnt/a", "/mnt/ab"}},
      {"different devices are never joined",
       "1 0 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
       "2 0 8:2 / /mnt/b rw - ext4 /dev/sda2 rw\n",
       {"/mnt/a", "/mnt/b"}},
      {"a namespace file is no drive", "1 0 0:4 net:[1] /mnt/ns rw - nsfs nsfs rw\n", {}},
      {"the user's places inside system folders are drives; the rest of them is not",
       "1 0 8:1 / /run/media/ana/USB rw - vfat /dev/sda1 rw\n"
       "2 0 8:2 / /var/home rw - btrfs /dev/sda2 rw\n"
       "3 0 8:3 / /run/mediateca rw - ext4 /dev/sda3 rw\n"
       "4 0 8:4 / /var/lib/docker rw - ext4 /dev/sda4 rw\n",
       {"/run/media/ana/USB", "/var/home"}},
      {"a pseudo file system over a disk hides it",
       "1 0 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
       "2 1 0:9 / /mnt/a rw - autofs systemd-1 rw\n",
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : platform::drive_mounts(platform::parse_mountinfo(c.table))) got.push_back(m.mount_point);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The keys are written in the order root, kind, totalBytes, freeBytes. A size that is missing is
// written as null, and its key stays in the object.
TEST(DriveList, EntriesAreWrittenInTheirOrderWithNulls) {
  EXPECT_EQ(drives::serialize_drive_entry({"/", "Disco local", 10, 4}).dump(),
            R"({"root":"/","kind":"Disco local","totalBytes":10,"freeBytes":4})");
  EXPECT_EQ(drives::serialize_drive_entry({"/mnt/nas", "Red", std::nullopt, std::nullopt}).dump(),
            R"({"root":"/mnt/nas","kind":"Red","totalBytes":null,"freeBytes":null})");
}

// A mount table path that does not exist gives a Rejection. Its body is the system's message for a
// missing file, followed by the number 2 in the "(os error N)" form.
TEST(DriveList, AnUnreadableMountTableRepliesTheSystemError) {
  test::TempDir dir;
  Reply reply = drives::list_drives_job((dir / "falta").c_str());
  EXPECT_EQ(reply.kind, Reply::Kind::Rejection);
  EXPECT_EQ(reply.body, "No existe el archivo o la carpeta (os error 2)");
}

// A small /sys made by the test: a USB stick, an NVMe disk, a DVD drive, a card reader, an encrypted volume
// on the USB stick, an SD card and a built-in eMMC.
TEST(BlockDevices, RemovabilityComesFromTheWholeDiskAndWhatItStandsOn) {
  test::TempDir dir;
  const fs::path sys = dir.path();
  const fs::path devices = sys / "devices";
  // make_disk writes the "removable" flag of a whole disk. make_partition marks a folder as a
  // partition, whose disk is then the folder above it.
  auto make_disk = [&](const fs::path& disk, const char* removable) {
    fs::create_directories(disk);
    test::write_file(disk / "removable", std::string(removable) + "\n");
  };
  auto make_partition = [&](const fs::path& part) {
    fs::create_directories(part);
    test::write_file(part / "partition", "1\n");
  };
  auto link = [&](const std::string& numbers, const fs::path& target) {
    fs::create_directories(sys / "dev" / "block");
    // A relative target such as "../../devices/..." makes dev/block/<major:minor> resolve inside
    // this temporary tree, the way the real sysfs links resolve.
    fs::create_symlink(fs::relative(target, sys / "dev" / "block"), sys / "dev" / "block" / numbers);
  };
  const fs::path usb = devices / "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  make_disk(usb, "0");  // many USB disks do not call themselves removable
  make_partition(usb / "sdb1");
  link("8:17", usb / "sdb1");
  const fs::path nvme = devices / "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
  make_disk(nvme, "0");
  make_partition(nvme / "nvme0n1p2");
  link("259:2", nvme / "nvme0n1p2");
  link("259:0", nvme);
  const fs::path dvd = devices / "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0";
  make_disk(dvd, "1");
  link("11:0", dvd);
  const fs::path reader = devices / "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sdc";
  make_disk(reader, "1");
  make_partition(reader / "sdc1");
  link("8:33", reader / "sdc1");
  const fs::path dm = devices / "virtual/block/dm-0";
  make_disk(dm, "0");
  fs::create_directories(dm / "slaves");
  // dm-0 names sdb1 under slaves/, so dm-0 stands on the USB stick.
  fs::create_symlink(fs::relative(usb / "sdb1", dm / "slaves"), dm / "slaves" / "sdb1");
  link("253:0", dm);
  const fs::path sd = devices / "platform/soc/mmc0/mmc0:aaaa/block/mmcblk0";
  make_disk(sd, "0");
  fs::create_directories(sd / "device");
  test::write_file(sd / "device" / "type", "SD\n");
  make_partition(sd / "mmcblk0p1");
  link("179:1", sd / "mmcblk0p1");
  const fs::path emmc = devices / "platform/soc/mmc1/mmc1:0001/block/mmcblk1";
  make_disk(emmc, "0");
  fs::create_directories(emmc / "device");
  test::write_file(emmc / "device" / "type", "MMC\n");
  link("179:8", emmc);

  struct Case {
    unsigned major, minor;
    std::optional<std::string> disk;
    bool removable;
  };
  // sdb and dm-0 report removable 0, yet both are expected removable: one through the USB path it
  // sits on, the other through its slave. mmcblk0 is removable because its type is SD, and mmcblk1
  // is fixed because its type is MMC. A partition reports its parent disk, as 259:2 reports
  // nvme0n1. 9:9 has no link, so it gives nullopt.
  const Case cases[] = {
      {8, 17, "sdb", true},      {259, 2, "nvme0n1", false}, {259, 0, "nvme0n1", false}, {11, 0, "sr0", true},
      {8, 33, "sdc", true},      {253, 0, "dm-0", true},     {179, 1, "mmcblk0", true},   {179, 8, "mmcblk1", false},
      {9, 9, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The sysfs root is the first argument, so the function reads the tree built above.
    auto got = platform::read_block_device(sys, c.major, c.minor);
    SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
    // This is an assert, so the loop never dereferences an empty result.
    ASSERT_EQ(got.has_value(), c.disk.has_value());
    if (!got) continue;
    EXPECT_EQ(got->disk, *c.disk);
    EXPECT_EQ(got->removable, c.removable);
  }
}

// The real computer: the mount table may be unusual (a container), so only what holds everywhere is checked.
TEST(DriveList, TheRootFileSystemOfThisComputerIsListed) {
  auto rows = drives::enumerate_drives();
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  const DriveEntry* root = nullptr;
  for (const auto& row : *rows) {
    if (row.root == "/") root = &row;
    // Sizes always come in pairs: both values are present or neither is.
    EXPECT_EQ(row.totalBytes.has_value(), row.freeBytes.has_value()) << row.root;
    // Only local and RAM disks are ever sized.
    if (row.kind != "Disco local" && row.kind != "Disco RAM") {
      EXPECT_FALSE(row.totalBytes.has_value()) << row.root;
    }
    if (row.totalBytes && row.freeBytes) {
      EXPECT_LE(*row.freeBytes, *row.totalBytes) << row.root;
    }
  }
  ASSERT_NE(root, nullptr);
  if (root->kind == "Disco local" || root->kind == "Disco RAM") {
    ASSERT_TRUE(root->totalBytes.has_value());
    EXPECT_GT(*root->totalBytes, 0u);
  }
  // "/" counts as a fixed drive exactly when it is listed as "Disco local", so a root on a RAM
  // disk is not fixed.
  EXPECT_EQ(platform::is_fixed_drive_path("/"), root->kind == "Disco local");
  EXPECT_FALSE(platform::is_fixed_drive_path("relativo"));

  // current_mounts returns a pointer, which is checked against null before it is used.
  auto mounts = platform::current_mounts();
  ASSERT_NE(mounts, nullptr);
  EXPECT_TRUE(std::any_of(mounts->begin(), mounts->end(), [](const MountEntry& m) { return m.mount_point == "/"; }));
  EXPECT_FALSE(platform::is_fixed_drive_path("/proc/self"));  // proc is no disk
}

// Makes a mount namespace of its own and mounts a RAM disk on a new folder; false when not permitted here.
bool mount_private_tmpfs(const std::string& target) {
  // unshare moves only the calling process into a new namespace, and it stays there for the rest
  // of its life. That is why the test calls this function only in a forked child.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Marking every mount under / private, recursively, keeps the tmpfs below from spreading back
  // into the parent's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("brenza", target.c_str(), "tmpfs", 0, "size=64k") == 0;
}

std::string new_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "brenza-mount-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, in the string's own buffer. An empty return tells the
  // caller that creation failed.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Runs in a fresh process: reads the table, mounts, and must see the mount at once.
void check_table_follows_mounts() {
  const std::string target = new_temp_folder();
  int code = 0;
  // The mount table is read again on each call. Its pointer is dereferenced without a null check.
  auto has = [&] {
    auto mounts = platform::current_mounts();
    return std::any_of(mounts->begin(), mounts->end(), [&](const MountEntry& m) { return m.mount_point == target; });
  };
  if (target.empty()) {
    code = 1;
  } else if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    code = 2;
  } else {
    const bool seen_before = has();
    (void)platform::is_fixed_drive_path(target);
    if (seen_before) code = 3;
    else if (::mount("brenza", target.c_str(), "tmpfs", 0, "size=64k") != 0) code = 4;
    else if (!has()) code = 5;
    else if (platform::is_fixed_drive_path(target)) code = 6;  // now on a RAM disk
    ::umount(target.c_str());
  }
  if (!target.empty()) ::rmdir(target.c_str());
  // _exit ends the child without running exit handlers or static destructors.
  _exit(code);
}

TEST(DriveListDeathTest, TheCachedTableFollowsMounts) {
  // In the threadsafe style, the death test runs the test binary again rather than simply forking
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with nothing cached yet
  const std::string probe_dir = new_temp_folder();
  ASSERT_FALSE(probe_dir.empty());
  // Mounting is tried first in a throwaway child, so a failed or partial unshare never changes
  // this process. The child's exit status decides whether the test is skipped.
  pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) _exit(mount_private_tmpfs(probe_dir) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  ::rmdir(probe_dir.c_str());
  // The test is skipped when the child crashed or reported that it could not mount.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EXIT(check_table_follows_mounts(), ::testing::ExitedWithCode(0), "");
}

// A FAT disk mounted through fusefat names no device, so nothing proves it a fixed local disk: a file on it
// is refused for every action, and the refusal names the disk and the mount that mends it. A data folder on
// it is told the mount options that make it the user's alone, as on any disk that keeps no owners.
TEST(FixedDrives, ADiskThatNamesNoDeviceIsNamedInTheRefusalWithItsMend) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing";
  for (const char* tool : {"fusefat", "mkfs.vfat", "losetup"}) {
    if (test::run_program({"sh", "-c", std::string("command -v ") + tool}) != 0) {
      GTEST_SKIP() << tool << " is not installed (tools/setup.sh installs it)";
    }
  }
  test::TempDir base;
  const fs::path image = base / "fat.img";
  const fs::path disk = base / "disco";
  fs::create_directory(disk);
  test::write_file(image, "");
  // 8 << 20 is 8388608 bytes, an 8 MiB image.
  fs::resize_file(image, 8 << 20);
  std::string out;
  ASSERT_EQ(test::run_program({"mkfs.vfat", image.string()}, &out), 0) << out;
  std::string device;
  // With --show, losetup prints the device it chose, and the next line strips the trailing newline
  // from it.
  ASSERT_EQ(test::run_program({"losetup", "-f", "--show", image.string()}, &device), 0) << device;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  // Open to everyone, as its options say: the data folder is refused on it with the mount that mends it.
  const int mounted = test::run_program({"fusefat", "-o", "rw+,umask=000", device, disk.string()}, &out);
  (void)test::run_program({"losetup", "-d", device});
  if (mounted != 0) GTEST_SKIP() << "fusefat could not mount the image: " << out;
  // The guard's destructor runs on every way out of the test, including an ASSERT return. If the
  // normal unmount fails, it falls back to a lazy detach.
  struct Unmount {
    fs::path at;
    ~Unmount() {
      if (::umount2(at.c_str(), 0) != 0) (void)::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{disk};
  const fs::path file = disk / "FOTO.JPG";
  test::write_file(file, "foto");
  EXPECT_FALSE(platform::is_fixed_drive_path(file));
  // The text starts with a space because it is appended to each action's own opening text below.
  const std::string named = " «" + disk.native() + "» es un disco montado con fusefat, que no dice al sistema en qué "
                            "dispositivo está. Móntalo con el controlador del sistema (mount -t vfat) para usar esta acción.";
  EXPECT_EQ(platform::not_fixed_drive_text(file), named);
  const scan::ResultFile record = test::result_file_of(file);
  // Both the quarantine check and the recycle check must refuse the file with that same appended
  // text.
  for (const bool quarantine : {true, false}) {
    auto checked = quarantine ? scan::recycle::check_quarantine_source(record, true)
                              : scan::recycle::check_recycle_source(record, true);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().display(), std::string(scan::recycle::kNeedsFixedIdentifiedFile) + named);
  }
  // Data folders refused on the open FAT mount are told uid=0 in the mend. The test runs only as
  // root, whose uid that is.
  auto refused = platform::DataFolder::hold(disk / "datos", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "La carpeta no es segura: otros usuarios pueden cambiar «" + disk.native() +
                "», donde está la carpeta de datos. Está en un disco FAT, que no guarda propietarios ni permisos: chmod no cambia nada en él. Móntalo "
                "solo para tu usuario, con las opciones uid=0,umask=077.");
  // A data folder on the temporary folder's own disk is accepted. The quarantine root built next
  // needs a data folder that has been held.
  auto data = platform::DataFolder::hold(base / "datos", true);
  ASSERT_TRUE(data.ok() && *data) << (data ? "" : data.error().display());
  const scan::quarantine::QuarantineRoot root{base / "datos", false, **data};
  auto target = scan::quarantine::quarantine_target(root, file);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().display(), std::string(scan::quarantine::kNeedsFixedDrive) + named);
  // The refused quarantine left the file's content unchanged.
  EXPECT_EQ(test::read_file(file), "foto");
  // A file on a fixed disk is not refused for its disk, and a relative path names none.
  EXPECT_EQ(platform::not_fixed_drive_text(fs::path(BRENZA_BUILD_DIR)), "");
  EXPECT_EQ(platform::not_fixed_drive_text("relativa/foto.jpg"), "");
}

// keep_checked_folders filters and never rewrites. A path is kept only if it is absolute and names
// an existing folder, directly or through a link. It keeps its written form, its duplicates and
// its place in the list.
TEST(CheckFolders, KeepsAbsoluteExistingFoldersUnchangedAndInOrder) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directories(dir / "Fotos");
  fs::create_directories(dir / "con espacio");
  test::write_file(dir / "archivo.txt", "x");
  // make_user_link makes a link at the second path that points at the first; "roto" points at
  // nothing.
  test::make_user_link(dir / "Fotos", dir / "enlace");
  test::make_user_link(dir / "no-existe", dir / "roto");
  test::make_user_link(dir / "archivo.txt", dir / "enlace-archivo");
  const std::string fotos = base + "/Fotos";

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  // A relative name is dropped even if it exists, and so is the empty string. "archivo.txt/x"
  // fails because a file cannot hold names. The backslash makes "<dir>\Fotos" a single name in the
  // parent folder, and no such entry exists.
  const Case cases[] = {
      {"an existing folder", {fotos}, {fotos}},
      {"a relative name, even of an existing folder", {"relativo", "Fotos", "./Fotos", ""}, {}},
      {"a file, and a link to a file", {base + "/archivo.txt", base + "/enlace-archivo"}, {}},
      {"a link to a folder counts as the folder", {base + "/enlace"}, {base + "/enlace"}},
      {"a dangling link and a missing folder", {base + "/roto", base + "/falta"}, {}},
      {"a path through a file", {base + "/archivo.txt/x"}, {}},
      {"duplicates stay, in order",
       {fotos, "relativo", base + "/archivo.txt", fotos, base + "/con espacio"},
       {fotos, fotos, base + "/con espacio"}},
      {"written forms stay as they were", {fotos + "/", fotos + "//", base + "/./Fotos/../Fotos"},
       {fotos + "/", fotos + "//", base + "/./Fotos/../Fotos"}},
      {"a backslash is part of a name", {base + "\\Fotos"}, {}},
      {"the root folder", {"/"}, {"/"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(drives::keep_checked_folders(c.paths), c.expected) << c.name;
}

// Both commands through the dispatcher of a real application.
class DrivesDispatchTest : public ::testing::Test {
 protected:
  DrivesDispatchTest() : context_(config::build_app_context({})), app_(context_, shell_) {
    // data_base is moved under the test's temporary folder before register_states runs.
    context_.data_base = dir_.path() / "data";
    register_states(app_);
  }
  // Each call has to be accepted by the dispatcher, and it then waits for the reply.
  Reply call(const std::string& name, Json args = Json::object()) {
    return call_and_wait([&](CommandCall&& c) { ASSERT_TRUE(dispatch_command(app_, std::move(c))); }, name,
                         std::move(args));
  }
  test::TempDir dir_;
  config::AppContext context_;
  test::RecordingShell shell_;
  App app_;
};

TEST_F(DrivesDispatchTest, ListDrivesRepliesAnArrayOfEntries) {
  Reply reply = call("list_drives");
  ASSERT_EQ(reply.kind, Reply::Kind::JsonText) << reply.body;
  // The expected order is not alphabetical, so the key check passes only if parsing keeps the keys
  // in their written order.
  auto rows = OrderedJson::parse(reply.body);
  ASSERT_TRUE(rows.is_array());
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "kind", "totalBytes", "freeBytes"}));
  }
}

// All ten calls are dispatched before any reply is handled. Each callback captures its own slot,
// so each reply lands only where its call asked.
TEST_F(DrivesDispatchTest, TenListDrivesCallsAtOnceEachGetTheirOwnReply) {
  std::vector<std::optional<Reply>> replies(10);
  for (auto& slot : replies) {
    ASSERT_TRUE(dispatch_command(app_, CommandCall{"list_drives", Json::object(), "main",
                                                   [&slot](Reply r) { slot = std::move(r); }}));
  }
  auto all_in = [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }); };
  while (!all_in()) g_main_context_iteration(nullptr, TRUE);
  for (const auto& reply : replies) {
    EXPECT_EQ(reply->kind, Reply::Kind::JsonText);
    EXPECT_TRUE(Json::parse(reply->body).is_array());
  }
}

TEST_F(DrivesDispatchTest, CheckFoldersRepliesTheKeptPathsOrRefusesBadArguments) {
  fs::create_directories(dir_ / "Música");
  const std::string music = (dir_ / "Música").string();
  // "Documentos" is relative and is dropped. The repeated folder stays, which gives [music,
  // music].
  Reply kept = call("check_folders", Json{{"paths", {music, "Documentos", music}}});
  EXPECT_EQ(kept.kind, Reply::Kind::JsonText);
  EXPECT_EQ(kept.body, Json::array({music, music}).dump());

  EXPECT_EQ(call("check_folders", Json{{"paths", Json::array()}}).body, "[]");

  // One value of the wrong type rejects the whole call. The message names the argument and the bad
  // integer 3.
  Reply mixed = call("check_folders", Json::parse(R"({"paths":["/home",3]})"));
  EXPECT_EQ(mixed.kind, Reply::Kind::Rejection);
  EXPECT_EQ(mixed.body, "invalid args `paths` for command `check_folders`: invalid type: integer `3`, expected a string");

  // Calling with no "paths" key at all is also a Rejection, not an empty list.
  Reply missing = call("check_folders");
  EXPECT_EQ(missing.kind, Reply::Kind::Rejection);
  EXPECT_EQ(missing.body, "invalid args `paths` for command `check_folders`: command check_folders missing required key paths");
}

}  // namespace
}  // namespace brenza
