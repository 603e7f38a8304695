/*
 * Tests the file helpers against real files in a fresh temporary folder. It covers the mapping
 * from mode bits to fopen mode text, the kind, size, time and permission results of stat,
 * whole-file reads into a blob, and opening with creation permissions. The FileTest fixture makes
 * the folder in SetUp and removes it in TearDown. Its Write helper puts named contents there and
 * returns the path, so each test touches only paths it made itself. The mode table needs no files
 * and runs as a plain test.
 */
#include "nupr/system/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "nupr/init.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  // CL_Init runs first in every test. An ASSERT inside SetUp stops the test when the folder cannot
  // be made.
  void SetUp() override {
    CL_Init();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
    // rather than a literal.
    char pattern[] = "/tmp/file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fDir = pattern;
  }
  // Removes the whole tree, including the link, fifo and socket file made by the stat test.
  void TearDown() override { system(("rm -rf '" + fDir + "'").c_str()); }

  // Binary mode keeps NUL and high bytes unchanged. The stream is a temporary, so it is flushed
  // and closed before the path is returned.
  std::string Write(const std::string& name, const std::string& contents) {
    std::string path = fDir + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::string fDir;
};

// READ | APPEND | CREATE gives "a+" while READ | APPEND alone gives "r+". So CREATE decides
// between the creating form and the existing-file form even when reading.
TEST(FileModeTest, ModeBitsGiveTheOpenModeText) {
  struct Case {
    uint32_t mode;
    const char* text;
  } cases[] = {
      {0, "r"},
      {CL_FILE_READ, "r"},
      {CL_FILE_BINARY, "rb"},
      {CL_FILE_READ | CL_FILE_BINARY, "rb"},
      {CL_FILE_WRITE, "w"},
      {CL_FILE_CREATE, "w+"},
      {CL_FILE_WRITE | CL_FILE_CREATE, "w+"},
      {CL_FILE_READ | CL_FILE_WRITE, "r+"},
      {CL_FILE_READ | CL_FILE_WRITE | CL_FILE_CREATE, "w+"},
      {CL_FILE_APPEND, "a"},
      {CL_FILE_APPEND | CL_FILE_CREATE, "a"},
      {CL_FILE_READ | CL_FILE_APPEND, "r+"},
      {CL_FILE_READ | CL_FILE_APPEND | CL_FILE_CREATE, "a+"},
      {CL_FILE_WRITE | CL_FILE_BINARY, "wb"},
      {CL_FILE_READ | CL_FILE_WRITE | CL_FILE_BINARY, "r+b"},
  };
  // Streaming the mode into the failure message names the failing row.
  for (const Case& c : cases) EXPECT_EQ(CL_FileModeText(c.mode), c.text) << c.mode;
}

TEST_F(FileTest, StatFileTellsKindSizeAndTimes) {
  const std::string file = Write("plain", "12345");
  const std::string link = fDir + "/link";
  // Expecting CL_FILE_SYMLINK for this path shows the link itself is examined, not the file it
  // points to.
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = fDir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = fDir + "/sock";
  // Binding a Unix socket leaves a socket file at socketPath. snprintf cuts the path to the size
  // of sun_path.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    int kind;
  } cases[] = {
      {file, CL_FILE_REGULAR},   {fDir, CL_FILE_DIRECTORY},   {link, CL_FILE_SYMLINK},
      {socketPath, CL_FILE_SOCKET}, {fifo, CL_FILE_OTHER},
  };
  for (const Case& c : cases) {
    // The low eight bits carry the kind and the higher bits carry flags such as CL_FILE_CAN_READ,
    // so the mask compares the kind alone. Null out-pointers ask for no size or times.
    EXPECT_EQ(CL_StatFile(c.path, nullptr, nullptr, nullptr, nullptr) & 0xFF, c.kind) << c.path;
  }
  // Closing the descriptor leaves the socket file in place until TearDown removes it.
  close(fd);

  uint64_t size = 0;
  CL_TimeStamp aTime, mTime, cTime;
  const CL_TimeStamp before = CL_TimeStamp::NowUTC();
  int result = CL_StatFile(file, &size, &aTime, &mTime, &cTime);
  EXPECT_EQ(result & 0xFF, CL_FILE_REGULAR);
  EXPECT_TRUE(result & CL_FILE_CAN_READ);
  EXPECT_TRUE(result & CL_FILE_CAN_WRITE);
  // The file was made by ofstream with default permissions, so no execute bit is expected until
  // the chmod to 0755 below.
  EXPECT_FALSE(result & CL_FILE_CAN_EXECUTE);
  EXPECT_EQ(size, 5u);
  // Written a moment ago: within a minute of now.
  EXPECT_LT(std::llabs(mTime.ToRaw() - before.ToRaw()), 60000);
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  EXPECT_TRUE(CL_StatFile(file, nullptr, nullptr, nullptr, nullptr) & CL_FILE_CAN_EXECUTE);
}

TEST_F(FileTest, StatFileOfAMissingPathIsZeroAndStoresNothing) {
  uint64_t size = 77;
  // A missing path yields 0, and size keeps its 77, so outputs are written only when the stat
  // succeeds.
  EXPECT_EQ(CL_StatFile(fDir + "/missing", &size, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(size, 77u);
}

TEST_F(FileTest, ReadFileReadsWholeFilesOfEverySize) {
  // 300000 bytes of a varying pattern, so the read must span several chunks and keep byte order.
  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7 + i / 251);
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"small", "hello\n"},
      {"binary", std::string("a\0b\xff", 4)},
      {"several chunks", large},
  };
  for (const Case& c : cases) {
    // The blob starts non-empty, so each case shows the read replaces earlier contents and leaves
    // the position at 0.
    CL_Blob data("previous contents");
    ASSERT_EQ(CL_ReadFile(Write(c.name, c.contents), &data), CL_OK) << c.name;
    EXPECT_EQ(data.Raw(), c.contents) << c.name;
    EXPECT_EQ(data.Tell(), 0u) << c.name;
  }
}

TEST_F(FileTest, ReadFileFailuresLeaveTheBufferAlone) {
  CL_Blob data("kept");
  // A missing path maps to CL_ERROR_FILE_NOT_FOUND, while the directory below maps to CL_ERROR_IO.
  EXPECT_EQ(CL_ReadFile(fDir + "/missing", &data), CL_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(data.Raw(), "kept");
  // A directory can be examined and opened but not read.
  EXPECT_EQ(CL_ReadFile(fDir, &data), CL_ERROR_IO);
  EXPECT_EQ(data.Raw(), "kept");
}

TEST_F(FileTest, OpenFileCreatesWithPermissionsAndReportsFailures) {
  const std::string path = fDir + "/created";
  FILE* stream = nullptr;
  // CL_FILE_CREATE alone is the "w+" form from the mode table. The last argument gives the
  // permission bits of the new file, checked with stat below.
  ASSERT_EQ(CL_OpenFile(path, CL_FILE_CREATE, &stream, 0640), CL_OK);
  ASSERT_NE(stream, nullptr);
  fputs("data", stream);
  fclose(stream);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Read and write without create keeps the contents.
  stream = nullptr;
  ASSERT_EQ(CL_OpenFile(path, CL_FILE_READ | CL_FILE_WRITE, &stream, 0), CL_OK);
  char buffer[8] = {};
  // Asking for up to 8 bytes returns 4, the length of "data", so READ | WRITE (the "r+" form) did
  // not truncate.
  EXPECT_EQ(fread(buffer, 1, sizeof buffer, stream), 4u);
  fclose(stream);

  // A non-null sentinel shows that failure leaves the out-pointer as it was. The sentinel is only
  // compared, never dereferenced.
  FILE* untouched = reinterpret_cast<FILE*>(0x1);
  // A missing parent folder also reports FILE_NOT_FOUND.
  EXPECT_EQ(CL_OpenFile(fDir + "/no/such/file", CL_FILE_READ, &untouched, 0),
            CL_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(untouched, reinterpret_cast<FILE*>(0x1));
}

}  // namespace
