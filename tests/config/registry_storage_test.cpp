/*
 * Tests for saving and loading a byte blob through the setup registry store, and for the
 * run-at-logon desktop entry. SaveRegistryBlob splits a document into 1000-byte binary values
 * named "item" plus a lower-case hex index, and adds a four-byte little-endian "MaxLength".
 * LoadRegistryBlob returns the length, or -1 or -2 for broken stores. Each test reads the stored
 * values through the fixture and reloads the blob to check its bytes. The last test kills a
 * process during a save and expects the old document or the new one, whole.
 */
#include "config/registry_storage.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/registry_store.h"

namespace {

namespace fs = std::filesystem;

// Fills a deterministic pattern that differs by seed; the i / 1000 term makes bytes depend on
// their chunk, e.g. seed 1 gives 1 at byte 0 and (1 + 7000 + 1) mod 256 = 90 at byte 1000.
std::vector<uint8_t> Document(size_t length, uint8_t seed) {
    std::vector<uint8_t> doc(length);
    for (size_t i = 0; i < length; ++i)
        doc[i] = static_cast<uint8_t>(seed + i * 7 + i / 1000);
    return doc;
}

// Encodes v low byte first, the layout the tests expect for the stored MaxLength value.
std::string Le32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    return std::string(b, 4);
}

class RegistryStorageTest : public testsupport::SandboxTest {
protected:
    // Uses EXPECT rather than ASSERT so a failed load still returns the values read, and the
    // caller's checks report what is there.
    RegistryValues Stored() const {
        RegistryValues values;
        EXPECT_EQ(RegistryKey(kSetupStoreFile).Load(values), RegistryLoadStatus::kOk);
        return values;
    }
    static void Put(const RegistryValues& values) {
        ASSERT_TRUE(RegistryKey(kSetupStoreFile).Commit(values));
    }
    std::string AutostartFile() const {
        return m_dir.File("config") + "/autostart/velmora.desktop";
    }
};

// 3000 is an exact multiple of 1000, so three full chunks are followed by an empty item3; with
// MaxLength that makes five values.
TEST_F(RegistryStorageTest, ThreeThousandBytesMakeFourChunks) {
    const auto doc = Document(3000, 1);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 3000), 1);
    RegistryValues values = Stored();
    ASSERT_EQ(values.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "item" + std::to_string(i);
        EXPECT_EQ(values[name].type, kRegBinary);
        EXPECT_EQ(values[name].data,
                  std::string(reinterpret_cast<const char*>(doc.data()) + 1000 * i, 1000));
    }
    EXPECT_TRUE(values["item3"].data.empty()) << "the empty last chunk is written";
    EXPECT_EQ(values["MaxLength"].data, Le32(3000));

    std::vector<uint8_t> buffer(8000);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), static_cast<int>(buffer.size())), 3000);
    EXPECT_TRUE(std::equal(doc.begin(), doc.end(), buffer.begin()));
}

// 999 bytes fit in item0 with nothing left over, so no empty trailing chunk appears, unlike the
// 3000-byte case.
TEST_F(RegistryStorageTest, ShortDocumentIsOneChunk) {
    const auto doc = Document(999, 2);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 999), 1);
    RegistryValues values = Stored();
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values["item0"].data.size(), 999u);
    EXPECT_EQ(values["MaxLength"].data, Le32(999));
    std::vector<uint8_t> buffer(999);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 999), 999);
    EXPECT_EQ(buffer, doc);
}

// 17500 bytes give 17 full chunks, indices 0 to 0x10, and a 500-byte chunk at 0x11; the names must
// be hex, not decimal.
TEST_F(RegistryStorageTest, ChunkNamesAreLowerCaseHex) {
    const auto doc = Document(17500, 3);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 17500), 1);
    RegistryValues values = Stored();
    EXPECT_EQ(values.count("itema"), 1u);
    EXPECT_EQ(values.count("itemf"), 1u);
    EXPECT_EQ(values["item10"].data.size(), 1000u);
    EXPECT_EQ(values["item11"].data.size(), 500u);
    EXPECT_EQ(values.count("item12"), 0u);
}

// 8388608 / 1000 is 8388 full chunks, item0 to item20c3, and the remaining 608 bytes go to index
// 8388 = 0x20c4.
TEST_F(RegistryStorageTest, LargestDocumentEndsWithChunk20c4) {
    const auto doc = Document(8388608, 4);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 8388608), 1);
    RegistryValues values = Stored();
    EXPECT_EQ(values["item20c4"].data.size(), 608u);
    std::vector<uint8_t> buffer(8388608);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8388608), 8388608);
    EXPECT_EQ(buffer, doc);
}

// The 2100-byte save rewrites item0 to item2 and leaves the 5500-byte save's item3 to item5 in
// place; the load must stop at the short item2 and the new MaxLength.
TEST_F(RegistryStorageTest, ShorterDocumentKeepsOlderChunks) {
    const auto longDoc = Document(5500, 5);
    const auto shortDoc = Document(2100, 6);
    ASSERT_EQ(SaveRegistryBlob(longDoc.data(), 5500), 1);
    ASSERT_EQ(SaveRegistryBlob(shortDoc.data(), 2100), 1);
    RegistryValues values = Stored();
    for (const char* name : {"item0", "item1", "item2", "item3", "item4", "item5"})
        EXPECT_EQ(values.count(name), 1u) << name;
    EXPECT_EQ(values["item2"].data.size(), 100u);
    EXPECT_EQ(values["item5"].data.size(), 500u) << "the old last chunk stays";
    std::vector<uint8_t> buffer(8000);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), 2100);
    EXPECT_TRUE(std::equal(shortDoc.begin(), shortDoc.end(), buffer.begin()));
}

// Walks one key through each broken state; -1 and -2 are the codes LoadRegistryBlob must give for
// each case, checked in this order because each step edits the same value map.
TEST_F(RegistryStorageTest, LoadResultsOfBrokenKeys) {
    std::vector<uint8_t> buffer(8000);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -1) << "missing key";

    RegistryValues v;
    v["item0"] = {kRegBinary, std::string(1000, 'a')};
    v["item1"] = {kRegBinary, std::string(10, 'b')};
    Put(v);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -2) << "chunks without MaxLength";

    v["MaxLength"] = {kRegBinary, std::string("\x0A\x00", 2)};
    Put(v);
    // A MaxLength value that is too short gives -1 here, while the too-long one further down gives
    // -2.
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -1) << "MaxLength of 2 bytes";

    v["MaxLength"] = {kRegBinary, Le32(1011)};
    Put(v);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -2) << "MaxLength differs from the total";

    v["MaxLength"] = {kRegBinary, Le32(1010) + "x"};
    Put(v);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -2) << "MaxLength longer than 4 bytes";

    v["MaxLength"] = {kRegBinary, Le32(1010)};
    Put(v);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), 1010);

    v.erase("item1");
    Put(v);
    // Without item1, item0 is a full 1000-byte chunk with no successor, so the chain is
    // incomplete.
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -1) << "a chunk is missing";
}

// Passing 1500 as the room while the buffer holds 2000 bytes of 0xEE lets the test see any write
// past the stated room.
TEST_F(RegistryStorageTest, ChunkLargerThanRoomFailsWithoutOverrun) {
    const auto doc = Document(3000, 7);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 3000), 1);
    std::vector<uint8_t> buffer(2000, 0xEE);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 1500), -1);
    for (size_t i = 1500; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << i;
    // Exactly enough room for the full chunks and the empty last one.
    std::vector<uint8_t> exact(3000);
    // The empty item3 adds nothing, so 3000 bytes of room is enough for 3000 bytes of data.
    EXPECT_EQ(LoadRegistryBlob(exact.data(), 3000), 3000);
}

TEST_F(RegistryStorageTest, BrokenStoreFileReadsAsMissingAndIsKept) {
    const auto doc = Document(2500, 8);
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 2500), 1);
    const std::string path = RegistryKey(kSetupStoreFile).Path();
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites one byte inside the saved store file so its contents no longer read back.
        f.seekp(100);
        f.put('!');
    }
    std::vector<uint8_t> buffer(8000);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), -1);
    bool keptAside = false;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        keptAside |= e.path().filename().string().rfind("setup.hive.corrupt-", 0) == 0;
    EXPECT_TRUE(keptAside);
    // Saving afterwards works and does not touch the kept file.
    ASSERT_EQ(SaveRegistryBlob(doc.data(), 2500), 1);
    EXPECT_EQ(LoadRegistryBlob(buffer.data(), 8000), 2500);
}

TEST_F(RegistryStorageTest, UnreadableStoreIsNeverOverwritten) {
    // A directory at the store path cannot be read or replaced as a file, so the save must return
    // 0 and leave it there.
    fs::create_directories(RegistryKey(kSetupStoreFile).Path());
    const auto doc = Document(10, 9);
    EXPECT_EQ(SaveRegistryBlob(doc.data(), 10), 0);
    EXPECT_TRUE(fs::is_directory(RegistryKey(kSetupStoreFile).Path()));
}

TEST_F(RegistryStorageTest, RunAtLogonEntry) {
    // Mode 2 adds the ICON argument to the Exec line; mode 0, further down, writes the plain
    // command.
    ASSERT_EQ(SetRunAtLogon(2), 1);
    std::ifstream in(AutostartFile());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string exec = "Exec=" + DesktopExecQuote(ExecutablePath()) + " ICON\n";
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    // The entry's TryExec uses the absolute path as it is, while Exec uses the quoted form.
    EXPECT_EQ(ExecutablePath().front(), '/');
    EXPECT_NE(text.find("\nTryExec=" + ExecutablePath() + "\n"), std::string::npos) << text;
    // Shown like the application entry installed with the program.
    EXPECT_NE(text.find("\nName=Velmora IPV6\nIcon=velmora\n"), std::string::npos) << text;

    ASSERT_EQ(SetRunAtLogon(0), 1);
    std::ifstream again(AutostartFile());
    const std::string plain((std::istreambuf_iterator<char>(again)), {});
    EXPECT_NE(plain.find("Exec=" + DesktopExecQuote(ExecutablePath()) + "\n"), std::string::npos);

    EXPECT_EQ(ClearRunAtLogon(), 1);
    EXPECT_FALSE(fs::exists(AutostartFile()));
    // A second clear finds no file and returns 0.
    EXPECT_EQ(ClearRunAtLogon(), 0) << "nothing left to delete";
}

TEST_F(RegistryStorageTest, RunAtLogonWithoutAutostartDirectory) {
    const std::string blocked = m_dir.File("blocked");
    std::ofstream(blocked).put('x');
    // XDG_CONFIG_HOME points at a regular file, so no autostart directory can exist under it; the
    // expected results are 1 from SetRunAtLogon and 0 from ClearRunAtLogon.
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    EXPECT_EQ(SetRunAtLogon(2), 1);
    EXPECT_EQ(ClearRunAtLogon(), 0);
}

// A saving process killed at random moments always leaves a store that loads as the old
// document or the new one, byte for byte.
TEST_F(RegistryStorageTest, KillDuringSaveLeavesOldOrNew) {
    const auto docA = Document(300500, 10);
    const auto docB = Document(120250, 11);
    ASSERT_EQ(SaveRegistryBlob(docA.data(), static_cast<int>(docA.size())), 1);

    // How long one save takes here sets the range of kill moments.
    const auto t0 = std::chrono::steady_clock::now();
    // Saving docB here also leaves docB stored before the child starts, so a kill before the
    // child's first save still finds B.
    ASSERT_EQ(SaveRegistryBlob(docB.data(), static_cast<int>(docB.size())), 1);
    const auto saveUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    std::mt19937 rng(12345);
    // Delays up to three save times plus 100 µs, so kills land mid-save, between saves, and after
    // several saves.
    std::uniform_int_distribution<long> delay(0, 3 * saveUs + 100);

    // Sized for the largest document, so the load never fails for lack of room.
    std::vector<uint8_t> buffer(8388608);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int rounds = 0;
    int sawA = 0;
    int sawB = 0;
    while (rounds < 300 && std::chrono::steady_clock::now() < deadline) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // The child saves B, then A, B, and so on, alternating forever; it signals only after
            // its first save and never leaves the loop except by being killed.
            for (unsigned k = 0;; ++k) {
                const auto& doc = (k % 2) ? docA : docB;
                SaveRegistryBlob(doc.data(), static_cast<int>(doc.size()));
                // _exit skips gtest and static teardown in the forked copy.
                if (k == 0 && write(ready[1], "r", 1) != 1)
                    _exit(1);
            }
        }
        // Closing the parent's write end makes read return 0 instead of blocking if the child dies
        // before signalling.
        close(ready[1]);
        char c = 0;
        const bool started = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Checked only after the kill and waitpid so a failed round never leaves a child running.
        ASSERT_TRUE(started);
        ++rounds;

        const int length = LoadRegistryBlob(buffer.data(), static_cast<int>(buffer.size()));
        // Any length other than A's must be exactly B's with B's bytes; a mixed or partial store
        // fails the round.
        if (length == static_cast<int>(docA.size())) {
            ASSERT_TRUE(std::equal(docA.begin(), docA.end(), buffer.begin())) << rounds;
            ++sawA;
        } else {
            ASSERT_EQ(length, static_cast<int>(docB.size())) << "round " << rounds;
            ASSERT_TRUE(std::equal(docB.begin(), docB.end(), buffer.begin())) << rounds;
            ++sawB;
        }
    }
    // Needs enough rounds, and both outcomes seen, for the kill timing to have covered both
    // documents.
    EXPECT_GE(rounds, 20);
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    // Leftovers of killed saves are cleared by the next save.
    ASSERT_EQ(SaveRegistryBlob(docA.data(), static_cast<int>(docA.size())), 1);
    int entries = 0;
    for (const auto& e :
         fs::directory_iterator(fs::path(RegistryKey(kSetupStoreFile).Path()).parent_path())) {
        (void)e;
        ++entries;
    }
    // After the final save, the only entry left in the store's directory is the store file.
    EXPECT_EQ(entries, 1);
}

}  // namespace
