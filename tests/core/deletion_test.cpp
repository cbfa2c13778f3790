// Deleting marked files: trash or permanent, links, changed and missing files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "finder/Deletion.h"
#include "finder/Trash.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points the desktop trash at a folder of the test.
class DeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path().toStdString();
    // Keeps the caller's XDG_DATA_HOME so TearDown can put it back; an unset variable is saved as
    // the empty string and unset again afterwards.
    saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    // With XDG_DATA_HOME under the temporary root, the desktop trash lands in root/data/Trash,
    // which the trash tests read back.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    fs::create_directories(root / "data");
    fs::create_directories(root / "photos");
  }
  void TearDown() override {
    if (saved.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", saved.c_str(), 1);
  }
  // QTemporaryDir deletes its directory when the fixture is destroyed, so each test starts from an
  // empty root.
  QTemporaryDir tmp;
  fs::path root;
  std::string saved;
};

}  // namespace

TEST_F(DeletionTest, PermanentAndTrash) {
  const fs::path a = root / "photos" / "a.jpg", b = root / "photos" / "b.jpg";
  Write(a, "aaaa");
  Write(b, "bbbb");
  // Identities are taken before anything is deleted, so the later call on the already deleted a
  // compares against a file that is gone.
  const TFileIdentity ia = FileIdentityOf(a), ib = FileIdentityOf(b);
  ASSERT_TRUE(ia.Exists);

  // false asks for permanent deletion and reports Deleted; true goes to the trash and reports
  // Trashed.
  EXPECT_EQ(DeleteMarkedFile(a, ia, false).Outcome, TDeleteOutcome::Deleted);
  EXPECT_FALSE(fs::exists(a));

  const TDeleteResult t = DeleteMarkedFile(b, ib, true);
  EXPECT_EQ(t.Outcome, TDeleteOutcome::Trashed);
  EXPECT_FALSE(fs::exists(b));
  // The trashed file keeps its name and bytes under Trash/files.
  EXPECT_EQ(Read(root / "data" / "Trash" / "files" / "b.jpg"), "bbbb");

  // Gone already: reported, nothing else happens.
  EXPECT_EQ(DeleteMarkedFile(a, ia, false).Outcome, TDeleteOutcome::Missing);
}

TEST_F(DeletionTest, ChangedOrReplacedFileIsKept) {
  const fs::path a = root / "photos" / "a.jpg", b = root / "photos" / "b.jpg";
  Write(a, "aaaa");
  const TFileIdentity ia = FileIdentityOf(a);
  // Rewriting through std::ofstream truncates the same file, so the inode stays and only the size
  // and times differ from ia.
  Write(a, "something longer");
  EXPECT_EQ(DeleteMarkedFile(a, ia, false).Outcome, TDeleteOutcome::Changed);
  EXPECT_EQ(Read(a), "something longer");

  // Replaced by another file of the same size and time: a new inode.
  Write(b, "aaaa");
  const TFileIdentity ib = FileIdentityOf(b);
  // b is removed and a fresh c.jpg is renamed onto its path, giving the same size and content
  // under a new inode.
  fs::remove(b);
  Write(root / "photos" / "c.jpg", "aaaa");
  fs::rename(root / "photos" / "c.jpg", b);
  EXPECT_EQ(DeleteMarkedFile(b, ib, true).Outcome, TDeleteOutcome::Changed);
  EXPECT_TRUE(fs::exists(b));

  // Edited in place, same size, modification time put back: the status
  // change time still tells.
  const fs::path d = root / "photos" / "d.jpg";
  Write(d, "dddd");
  struct stat before {};
  ASSERT_EQ(::stat(d.c_str(), &before), 0);
  const TFileIdentity id = FileIdentityOf(d);
  ::usleep(20000);
  Write(d, "DDDD");
  // utimensat restores the old access and modification times, but the write and this call still
  // advance the status change time.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
  EXPECT_EQ(DeleteMarkedFile(d, id, false).Outcome, TDeleteOutcome::Changed);
  EXPECT_EQ(Read(d), "DDDD");
}

TEST_F(DeletionTest, MovingNeverReplacesAFileAndChecksIdentity) {
  const fs::path photos = root / "photos", target = root / "target";
  fs::create_directories(target);
  Write(target / "a.jpg", "already there");
  Write(target / "a (2).jpg", "also there");
  Write(photos / "a.jpg", "moving");
  // a.jpg and a (2).jpg are taken, so the move picks the next free name, a (3).jpg, and overwrites
  // neither.
  TMoveResult r = MoveMarkedFile(photos / "a.jpg", FileIdentityOf(photos / "a.jpg"), target.string());
  EXPECT_EQ(r.Outcome, TMoveOutcome::Moved);
  EXPECT_EQ(r.Target, (target / "a (3).jpg").string());
  EXPECT_EQ(Read(target / "a (3).jpg"), "moving");
  EXPECT_EQ(Read(target / "a.jpg"), "already there");
  EXPECT_FALSE(fs::exists(photos / "a.jpg"));
  // The source is gone, so the result is Missing whatever identity is passed.
  EXPECT_EQ(MoveMarkedFile(photos / "a.jpg", FileIdentityOf(target / "a (3).jpg"), target.string()).Outcome,
            TMoveOutcome::Missing);

  // Changed since the scan: stays.
  Write(photos / "b.jpg", "bbbb");
  const TFileIdentity ib = FileIdentityOf(photos / "b.jpg");
  Write(photos / "b.jpg", "changed!");
  EXPECT_EQ(MoveMarkedFile(photos / "b.jpg", ib, target.string()).Outcome, TMoveOutcome::Changed);
  EXPECT_EQ(Read(photos / "b.jpg"), "changed!");

  // A link moves as a link; its target stays.
  Write(photos / "real.jpg", "real");
  // The link points at real.jpg, and the checks after the move expect the link itself to move
  // while real.jpg keeps its content.
  fs::create_symlink(photos / "real.jpg", photos / "link.jpg");
  EXPECT_EQ(MoveMarkedFile(photos / "link.jpg", FileIdentityOf(photos / "link.jpg"), target.string()).Outcome,
            TMoveOutcome::Moved);
  EXPECT_TRUE(fs::is_symlink(target / "link.jpg"));
  EXPECT_EQ(Read(photos / "real.jpg"), "real");

  // To another file system the file is copied whole, then removed.
  struct stat here {}, there {};
  // Runs only when /dev/shm is on another device than the temporary root and is writable;
  // otherwise the cross-device case is skipped without a failure.
  if (::stat(root.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    char templ[] = "/dev/shm/tarvelle-move-XXXXXX";
    // mkdtemp replaces the XXXXXX in templ in place with a fresh directory name.
    ASSERT_NE(::mkdtemp(templ), nullptr);
    // 3 << 20 is 3 MiB of 'x', large enough that the copy is not a single small write.
    const std::string content(3 << 20, 'x');
    Write(photos / "big.jpg", content);
    r = MoveMarkedFile(photos / "big.jpg", FileIdentityOf(photos / "big.jpg"), templ);
    EXPECT_EQ(r.Outcome, TMoveOutcome::Moved) << r.Detail;
    EXPECT_EQ(Read(std::string(templ) + "/big.jpg"), content);
    EXPECT_FALSE(fs::exists(photos / "big.jpg"));
    fs::remove_all(templ);
  }
}

TEST_F(DeletionTest, TrashTakesAnyByteNameAndNeverReplacesAnEntry) {
  // The name holds bytes that are not valid UTF-8, plus a space and a percent sign.
  const std::string odd = "caf\xe9 100%\xff.jpg";
  const fs::path photos = root / "photos";
  const std::string trash = (root / "data" / "Trash").string();
  for (const std::string& content : {std::string("first"), std::string("second")}) {
    const std::string path = (photos / odd).string();
    Write(path, content);
    EXPECT_EQ(DeleteMarkedFile(path, FileIdentityOf(path), true).Outcome, TDeleteOutcome::Trashed);
    EXPECT_FALSE(fs::exists(path));
  }
  // The second file of the same name gets a name of its own.
  EXPECT_EQ(Read(trash + "/files/" + odd), "first");
  // The second trashed file of the same name gets ".2" before its extension rather than replacing
  // the first entry.
  EXPECT_EQ(Read(trash + "/files/caf\xe9 100%\xff.2.jpg"), "second");
  const std::string info = Read(trash + "/info/" + odd + ".trashinfo");
  // realpath resolves any links in the temporary path and returns memory from malloc, hence the
  // free below.
  char* real = ::realpath(photos.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expectedPath = TrashInfoPath(std::string(real) + "/" + odd);
  std::free(real);
  // TrashInfoPath percent-encodes each byte: 0xE9 becomes %E9, the space %20, % itself %25 and
  // 0xFF %FF.
  EXPECT_TRUE(expectedPath.ends_with("/caf%E9%20100%25%FF.jpg")) << expectedPath;
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + expectedPath + "\nDeletionDate=")) << info;
  EXPECT_TRUE(fs::exists(trash + "/info/caf\xe9 100%\xff.2.jpg.trashinfo"));
}

TEST_F(DeletionTest, LinkIsRemovedNotItsTarget) {
  const fs::path target = root / "photos" / "target.jpg", link = root / "photos" / "link.jpg";
  Write(target, "keep me");
  fs::create_symlink(target, link);
  for (bool toTrash : {false, true}) {
    // A fresh identity is taken each round because the link is recreated at the end of the
    // previous one.
    const TFileIdentity il = FileIdentityOf(link);
    ASSERT_TRUE(il.IsLink);
    const TDeleteResult r = DeleteMarkedFile(link, il, toTrash);
    EXPECT_TRUE(r.Outcome == TDeleteOutcome::Deleted || r.Outcome == TDeleteOutcome::Trashed);
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "keep me");
    fs::create_symlink(target, link);
  }
}

TEST_F(DeletionTest, TrashFailureDeletesNothing) {
  const fs::path a = root / "photos" / "a.jpg";
  Write(a, "aaaa");
  const TFileIdentity ia = FileIdentityOf(a);
  // The trash hook is replaced by a function that always fails, so the test can check that the
  // file is kept.
  SetTrashFunction([](const std::string&) { return false; });
  const TDeleteResult r = DeleteMarkedFile(a, ia, true);
  // The hook is reset right after the call, before the checks, so later tests use the default
  // trash again.
  SetTrashFunction(nullptr);
  EXPECT_EQ(r.Outcome, TDeleteOutcome::TrashFailed);
  EXPECT_EQ(Read(a), "aaaa");
}
