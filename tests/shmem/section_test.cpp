#include "shmem/section.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

struct NameCase {
  std::string section_name;
  std::string posix_name;  // empty: refused
};

TEST(SectionTest, PosixNamesDropTheDeskPrefixAndRefuseUnsafeNames) {
  const NameCase cases[] = {
      {"Local\\qvdesk_capture_abc", "/qvdesk_capture_abc"},
      {"Global\\qvdesk_input_x-1.2", "/qvdesk_input_x-1.2"},
      {"QVAudio_abc", "/QVAudio_abc"},
      {"Local\\Global\\x", ""},  // one prefix only; the backslash left is refused
      {"Local\\", ""},
      {"", ""},
      {"Local\\a/b", ""},
      {"Local\\..", ""},
      {"Local\\a b", ""},
      {std::string("Local\\a\0b", 9), ""},
      {"Local\\" + std::string(251, 'a'), ""},
  };
  for (const NameCase& c : cases) {
    auto posix_name = PosixSectionName(c.section_name);
    if (c.posix_name.empty()) {
      EXPECT_FALSE(posix_name) << c.section_name;
    } else {
      ASSERT_TRUE(posix_name) << c.section_name << ": " << posix_name.error().message();
      EXPECT_EQ(*posix_name, c.posix_name);
    }
  }
}

struct SessionIdCase {
  std::string id;
  std::string error;  // empty: accepted
};

// Lengths 128 and 129 sit on either side of the limit. The error names the first refused byte,
// counted from 0: in "../etc" the dots pass and the slash at 2 does not. Checking goes by bytes,
// so a two-byte UTF-8 letter is reported by its first byte, 0xC3.
TEST(SectionTest, SessionIdsAreOneTo128SafeBytes) {
  const SessionIdCase cases[] = {
      {"default", ""},
      {"pid_77", ""},
      {"3f2a9c1e-0b7d-4e8a-9f10-2c4d6e8fa0b1", ""},
      {std::string(128, 'z'), ""},
      {"", "invalid session id: empty"},
      {std::string(129, 'z'), "invalid session id: 129 bytes, longer than 128"},
      {"../etc", "invalid session id: byte 0x2F at position 2 is not one of A-Z a-z 0-9 . _ -"},
      {"a\\b", "invalid session id: byte 0x5C at position 1 is not one of A-Z a-z 0-9 . _ -"},
      {"a\nb", "invalid session id: byte 0x0A at position 1 is not one of A-Z a-z 0-9 . _ -"},
      {"caf\xC3\xA9",
       "invalid session id: byte 0xC3 at position 3 is not one of A-Z a-z 0-9 . _ -"},
  };
  for (const SessionIdCase& c : cases) {
    Status status = ValidateSessionId(c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.id << ": " << status.error().message();
    } else {
      ASSERT_FALSE(status) << c.id;
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

class SectionFileTest : public ::testing::Test {
 protected:
  // The result is ignored because a test may have unlinked the section already or never created
  // it.
  ~SectionFileTest() override { (void)UnlinkSection(name_); }
  const std::string name_ = "Local\\" + qv::testing::UniqueSessionId();
};

TEST_F(SectionFileTest, OpenedSectionMapsWholeAndSharesTheCreatorsBytes) {
  // 10,000 is not a multiple of the usual 4096-byte page, so a size rounded up to whole pages
  // would show. The text fills the last ten bytes, 9,990 to 9,999.
  auto created = CreateSection(name_, 10'000);
  ASSERT_TRUE(created) << created.error().message();
  std::memcpy(created->data() + 9'990, "0123456789", 10);

  auto handle = OpenSection(name_, Access::kReadWrite);
  ASSERT_TRUE(handle) << handle.error().message();
  auto mapping = MapSection(std::move(*handle));
  ASSERT_TRUE(mapping) << mapping.error().message();
  ASSERT_EQ(mapping->size(), 10'000u);
  EXPECT_EQ(std::memcmp(mapping->data() + 9'990, "0123456789", 10), 0);
  EXPECT_GE(mapping->handle(), 0);
  // Writes in the other direction, from the opened mapping to the creator's, so a private copy
  // would not pass.
  mapping->data()[0] = 42;
  EXPECT_EQ(created->data()[0], 42);
}

TEST_F(SectionFileTest, ReadOnlyMappingOfAPrefix) {
  // The mapping returned here is destroyed at once; the section stays available under its name.
  ASSERT_TRUE(CreateSection(name_, 8192));
  auto handle = OpenSection(name_, Access::kReadOnly);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->access(), Access::kReadOnly);
  auto mapping = MapSection(std::move(*handle), 4096);
  ASSERT_TRUE(mapping) << mapping.error().message();
  EXPECT_EQ(mapping->size(), 4096u);
}

TEST_F(SectionFileTest, MappingMoreThanTheSectionHoldsIsRefused) {
  ASSERT_TRUE(CreateSection(name_, 100));
  auto handle = OpenSection(name_, Access::kReadOnly);
  ASSERT_TRUE(handle);
  // The refusal has to come from MapSection: mmap itself can map past the end of an object, and
  // the process would only fault on touching those pages.
  auto mapping = MapSection(std::move(*handle), 96'064);
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.error().message(), "section is 100 bytes, shorter than the 96064 bytes to map");
}

TEST_F(SectionFileTest, MissingAndUnlinkedSectionsFailWithTheSystemText) {
  auto missing = OpenSection(name_, Access::kReadWrite);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  ASSERT_TRUE(CreateSection(name_, 64));
  ASSERT_TRUE(UnlinkSection(name_));
  EXPECT_FALSE(OpenSection(name_, Access::kReadWrite));
  EXPECT_FALSE(UnlinkSection(name_));
}

TEST_F(SectionFileTest, RecreatingKeepsTheOldMappingIntact) {
  auto first = CreateSection(name_, 1 << 20);
  ASSERT_TRUE(first);
  // Marks the last byte of the first section, far beyond the 4096 bytes of the second, so it can
  // survive only if the old object keeps its full size.
  first->data()[(1 << 20) - 1] = 7;
  auto second = CreateSection(name_, 4096);
  ASSERT_TRUE(second);
  // A truncated object would fault here; the old mapping keeps its own object.
  EXPECT_EQ(first->data()[(1 << 20) - 1], 7);
  EXPECT_EQ(second->data()[0], 0);
}

// Sections as a squatter or a careless desk would leave them: made here, then given the case's
// mode and owner through the descriptor, and opened again as the agent opens them.
class SectionTrustTest : public SectionFileTest {
 protected:
  struct Case {
    mode_t mode;
    std::optional<uid_t> owner;  // none: this process's user
    std::optional<gid_t> group;  // none: this process's group
    SectionTrust trust;
    std::string error;  // empty: accepted
  };

  void Check(const Case& c) {
    (void)UnlinkSection(name_);
    auto created = CreateSection(name_, 4096);
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_EQ(::fchown(created->handle(), c.owner ? *c.owner : uid_t(-1),
                       c.group ? *c.group : gid_t(-1)),
              0)
        << std::strerror(errno);
    // After fchown, which clears the set-id bits.
    ASSERT_EQ(::fchmod(created->handle(), c.mode), 0) << std::strerror(errno);
    auto handle = OpenSection(name_, Access::kReadOnly);
    ASSERT_TRUE(handle) << handle.error().message();
    Status trusted = CheckSectionTrust(*handle, c.trust);
    std::string what = Sprintf("mode %04o owner %d group %d", unsigned(c.mode),
                               c.owner ? int(*c.owner) : -1, c.group ? int(*c.group) : -1);
    if (c.error.empty()) {
      EXPECT_TRUE(trusted) << what << ": " << trusted.error().message();
    } else {
      ASSERT_FALSE(trusted) << what;
      EXPECT_EQ(trusted.error().message(), c.error) << what;
    }
  }
};

TEST_F(SectionTrustTest, ModesBeyondOwnerAndOwnGroupAreRefused) {
  const std::string wider = "untrusted section: mode %s is wider than 0600 (0660 for a shared group)";
  const Case cases[] = {
      {0600, {}, {}, {}, ""},
      {0400, {}, {}, {}, ""},
      {0660, {}, {}, {}, ""},  // the group is this process's own
      {0640, {}, {}, {}, ""},
      {0666, {}, {}, {}, Sprintf(wider.c_str(), "0666")},
      {0644, {}, {}, {}, Sprintf(wider.c_str(), "0644")},
      {0604, {}, {}, {}, Sprintf(wider.c_str(), "0604")},
      {0602, {}, {}, {}, Sprintf(wider.c_str(), "0602")},
      {0700, {}, {}, {}, Sprintf(wider.c_str(), "0700")},
      {0670, {}, {}, {}, Sprintf(wider.c_str(), "0670")},
      {01600, {}, {}, {}, Sprintf(wider.c_str(), "1600")},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(SectionTrustTest, OnlyOwnAndTheDesksUserAndGroupAreTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a section another owner needs root";
  const uid_t self = ::geteuid();
  const Case cases[] = {
      {0600, 4242, {}, {}, Sprintf("untrusted section: owned by uid 4242, not by this process's "
                                   "user (uid %u)", unsigned(self))},
      {0600, 4242, {}, {.desk_uid = 4242}, ""},
      {0660, 4242, {}, {.desk_uid = 4242}, ""},
      {0600, 4242, {}, {.desk_uid = 4243},
       Sprintf("untrusted section: owned by uid 4242, not by this process's user (uid %u) or the "
               "desk's (uid 4243)", unsigned(self))},
      {0600, {}, {}, {.desk_uid = 4243}, ""},  // its own stays trusted beside the desk's
      {0600, {}, 4242, {}, ""},  // a group that has no access plays no part
      {0660, {}, 4242, {},
       "untrusted section: mode 0660 shares it with gid 4242, a group this process is not in"},
      {0620, 4242, 4242, {.desk_uid = 4242},
       "untrusted section: mode 0620 shares it with gid 4242, a group this process is not in"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(SectionFileTest, CreatedSectionsAreOwnerOnlyOrSharedWithTheGroupWhateverTheUmask) {
  const mode_t old_umask = ::umask(077);
  for (auto [sharing, mode] : {std::pair{Sharing::kOwner, 0600}, {Sharing::kOwnerAndGroup, 0660}}) {
    (void)UnlinkSection(name_);
    auto created = CreateSection(name_, 4096, sharing);
    ASSERT_TRUE(created) << created.error().message();
    struct stat info {};
    ASSERT_EQ(::fstat(created->handle(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(mode));
  }
  ::umask(old_umask);
}

// A squatter's section (another user's, made before the desk) is neither reused nor removed.
TEST_F(SectionFileTest, DeskRefusesASectionAnotherUserMadeAndKeepsItsOwnLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a section of another user needs root";
  auto posix_name = PosixSectionName(name_);
  ASSERT_TRUE(posix_name);
  int fd = ::shm_open(posix_name->c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::fchown(fd, 4242, 4242), 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);

  auto created = CreateSection(name_, 4096);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            Sprintf("section %s exists and belongs to uid 4242, not to this desk's user (uid %u): "
                    "refusing to reuse it",
                    posix_name->c_str(), unsigned(::geteuid())));
  auto handle = OpenSection(name_, Access::kReadOnly);
  ASSERT_TRUE(handle) << "the squatter's section is left alone";
  struct stat info {};
  ASSERT_EQ(::fstat(handle->fd(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u);

  // An own leftover, even a wide one, is replaced by a fresh owner-only section.
  ASSERT_EQ(::fchown(handle->fd(), ::geteuid(), ::getegid()), 0);
  auto replaced = CreateSection(name_, 4096);
  ASSERT_TRUE(replaced) << replaced.error().message();
  ASSERT_EQ(::fstat(replaced->handle(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SectionUserTest, UsersByNameOrNumber) {
  struct UserCase {
    std::string text;
    std::optional<uint32_t> uid;  // none: refused with error
    std::string error;
  };
  const UserCase cases[] = {
      {"root", 0u, ""},
      {"0", 0u, ""},
      {"61001", 61001u, ""},  // a number needs no entry in the user database
      {"qv-no-such-user", {}, "no user named \"qv-no-such-user\""},
      {"", {}, "no user given"},
      {"4294967295", {}, "uid 4294967295 is not a user"},
      {"-1", {}, "no user named \"-1\""},
  };
  for (const UserCase& c : cases) {
    auto uid = LookUpUser(c.text);
    if (c.uid) {
      ASSERT_TRUE(uid) << c.text << ": " << uid.error().message();
      EXPECT_EQ(*uid, *c.uid) << c.text;
    } else {
      ASSERT_FALSE(uid) << c.text;
      EXPECT_EQ(uid.error().message(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace qv::shmem
