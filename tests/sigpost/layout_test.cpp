// Programs built with another version of the library, whose segment has
// another layout, meet this one on a store name: each is told, neither
// reads the other's segment or keeps a second store under the same name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../support/child_process.h"
#include "sigpost.h"

namespace
{

constexpr uint32_t kMagic = 0x54534753; // "SGST", the first word of every version's segment

std::string tool()
{
    return std::string(PANELSIM_TEST_BINARY_DIR) + "/tools/sigpost";
}

bool shm_exists(const std::string &name)
{
    struct stat st;
    return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

std::vector<std::string> segments_of(const std::string &store)
{
    std::vector<std::string> found;
    if (DIR *d = opendir("/dev/shm")) {
        while (const dirent *e = readdir(d))
            if (std::strncmp(e->d_name, (store + ".").c_str(), store.size() + 1) == 0) found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

std::string runtime_dir()
{
    return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/sigpost";
}

// The store of a program of a first version: one object named after the
// store, with a header of layout version 2, mapped while it runs.
class FirstVersionStore
{
  public:
    explicit FirstVersionStore(const std::string &store) : path_("/" + store)
    {
        const int fd = shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(ftruncate(fd, kSize), 0);
        map_ = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        auto *head = static_cast<uint32_t *>(map_);
        head[1] = 2;
        head[2] = kSize;
        head[0] = kMagic;
    }
    ~FirstVersionStore()
    {
        end();
        shm_unlink(path_.c_str());
    }
    // The program ends without removing its store (killed).
    void end()
    {
        if (map_ != MAP_FAILED) munmap(map_, kSize);
        map_ = MAP_FAILED;
    }

  private:
    static constexpr size_t kSize = 1 << 20;
    std::string path_;
    void *map_ = MAP_FAILED;
};

TEST(Layout, AStoreInUseByAFirstVersionIsRefusedWithTheReason)
{
    const std::string store = std::string(sigpost_store_name()) + "-first";
    FirstVersionStore old(store);
    const Ran r = RunProgram({tool(), "info"}, {{"SIGPOST_STORE", store}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("store " + store + " is in use by programs built with another version of libsigpost"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("has layout version 2, this program's library reads version 3"), std::string::npos) << r.err;
    EXPECT_TRUE(segments_of(store).empty()) << "no second store under the same name";

    // Once its programs have ended, their store is no hindrance.
    old.end();
    const Ran after = RunProgram({tool(), "info"}, {{"SIGPOST_STORE", store}});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_FALSE(shm_exists(store)) << "the first version's object went with the last program";
    EXPECT_TRUE(segments_of(store).empty());
}

// What a first version's library does when it loads, against a store of
// this version: it is not the first program (the lock file is share-locked)
// and the object of the store's name is no store it accepts (wrong size and
// version), so every call fails with SIGPOST_ENOSTORE.  When the last
// program of this version ends, both go.
TEST(Layout, AFirstVersionFindsNoStoreItCouldRead)
{
    ASSERT_EQ(sigpost_store_error()[0], '\0');
    const std::string store = sigpost_store_name();
    const int live = open((runtime_dir() + "/" + store + ".live").c_str(), O_RDWR);
    ASSERT_GE(live, 0) << std::strerror(errno);
    EXPECT_NE(flock(live, LOCK_EX | LOCK_NB), 0) << "taken by this program";
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(live);
    const int fd = shm_open(("/" + store).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_LT(st.st_size, 1 << 20) << "no store of any version is this small";
    uint32_t head[2] = {};
    ASSERT_EQ(pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
    close(fd);
    EXPECT_EQ(head[0], kMagic);
    EXPECT_EQ(head[1], 3u);

    // A program that ends beside another of the store leaves both in place;
    // the last one takes them away.
    const std::string other = store + "-gone";
    const std::string shm = "/dev/shm/" + other;
    const Ran r = RunProgram({"/bin/sh", "-c",
                              tool() + " create dig 5 --hold 2 2>/dev/null & sleep 0.5; " + tool() +
                                  " info >/dev/null; test -e " + shm + " && echo kept; wait"},
                             {{"SIGPOST_STORE", other}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kept\n");
    EXPECT_FALSE(shm_exists(other));
    struct stat gone;
    EXPECT_NE(stat((runtime_dir() + "/" + other + ".live").c_str(), &gone), 0);
}

} // namespace
