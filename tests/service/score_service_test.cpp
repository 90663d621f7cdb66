/*
 * Sends scoring requests to ScoreService over a new database holding the starter catalogue and
 * compares the answers as text. ScoreOf wraps one group in a request and cuts score and id out of
 * the answer, which lets the matching rules be a table of cases. The other tests give whole
 * requests, to fix what happens to empty, broken and foreign input and to the order of groups.
 */
#include "score_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"
#include "sqlite_storage.h"
#include "support/temp_dir.h"

namespace kvo::service {
namespace {

class ScoreServiceTest : public ::testing::Test {
  protected:
    ScoreServiceTest() : storage_(dir_.path() / "service.db") {
        // Every test starts from this catalogue, and the scores and ids expected below are its
        // entries, so a change there has to be followed here.
        testing::LoadStarterCatalogue(storage_);
    }

    // The score and id the service gives one group, as "score/id", or "" when none.
    std::string ScoreOf(const std::string& id, const std::string& vendor, const std::string& device,
                        const std::string& value) {
        // The values are pasted in unescaped, which the test with the bare ampersand depends on.
        const std::string answer = ScoreService(storage_).Answer(
            "<system><group id=\"" + id + "\" index=\"3\"><vendor_id>" + vendor +
            "</vendor_id><device_id>" + device + "</device_id><value>" + value +
            "</value></group></system>");
        const std::string prefix = "<system><group id=\"" + id + "\" index=\"3\"><score>";
        // A group without a match is left out of the answer, with no score of zero in its place,
        // so the element comes back empty.
        if (answer == "<system></system>") {
            return "";
        }
        EXPECT_TRUE(answer.starts_with(prefix)) << answer;
        const auto score_end = answer.find("</score><id>");
        const auto id_end = answer.find("</id>");
        // 12 is the length of "</score><id>". From "<score>70</score><id>GPU-NVIDIA-GTX1080</id>"
        // this makes "70/GPU-NVIDIA-GTX1080".
        return answer.substr(prefix.size(), score_end - prefix.size()) + "/" +
               answer.substr(score_end + 12, id_end - score_end - 12);
    }

    // Declared before the storage, so the folder exists when the database is opened and is removed
    // only after the storage is gone.
    kvo::testing::TempDir dir_;
    SqliteStorage storage_;
};

TEST_F(ScoreServiceTest, MatchesEachKindByItsRule) {
    // Several rows come in pairs that differ in one point: vendor 10de scores 70 with device 1b80
    // but 40 with the unlisted ffff. "Some CPU" has Intel only in its bracketed vendor note and
    // must find nothing, while "Intel(R) Xeon(R) Gold" matches without any note.
    const struct {
        const char* what;
        const char* id;
        const char* vendor;
        const char* device;
        const char* value;
        const char* expected;
    } cases[] = {
        {"GPU by exact vendor and device", "71105", "10de", "1b80", "GP104",
         "70/GPU-NVIDIA-GTX1080"},
        {"PCI ids ignore case and a 0x prefix", "71105", "0x10DE", "1B80", "",
         "70/GPU-NVIDIA-GTX1080"},
        {"an unlisted device of a listed vendor", "71105", "10de", "ffff", "",
         "40/GPU-NVIDIA-OTHER"},
        {"an unlisted vendor", "71105", "abcd", "1b80", "", ""},
        {"the GPU's detail text plays no part", "71105", "0", "0", "GeForce GTX 1080", ""},
        {"CPU: the longest pattern wins over a shorter one", "71061", "0", "0",
         "Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz (GenuineIntel family 6 "
         "model 165 stepping 3)",
         "65/CPU-INTEL-CORE-I5"},
        {"CPU: the vendor note is not part of the brand", "71061", "0", "0",
         "Some CPU (GenuineIntel family 6 model 1 stepping 1)", ""},
        {"CPU: patterns ignore letter case", "71061", "0", "0",
         "AMD RYZEN 7 5800X 8-Core Processor (AuthenticAMD family 25 model 33 stepping 0)",
         "82/CPU-AMD-RYZEN7"},
        {"CPU: a brand without a vendor note", "71061", "0", "0", "Intel(R) Xeon(R) Gold",
         "70/CPU-INTEL-XEON"},
        {"OS by the longest contained name", "71060", "0", "0", "Debian GNU/Linux 12 (bookworm)",
         "90/OS-DEBIAN-12"},
        {"OS falls back to a shorter pattern", "71060", "0", "0", "Gentoo Linux",
         "40/OS-LINUX-OTHER"},
        {"OS unknown to the catalogue", "71060", "0", "0", "Haiku", ""},
        {"a Windows name, in UTF-8 outside ASCII", "71060", "0", "0",
         "Microsoft Windows 10 Pro \xc3\x89"
         "dition fran\xc3\xa7"
         "aise",
         "85/OS-WINDOWS-10"},
        {"Windows 8.1 is not taken for Windows 8", "71060", "0", "0", "Windows 8.1 Pro",
         "55/OS-WINDOWS-81"},
        {"an unlisted Windows", "71060", "0", "0", "Microsoft Windows XP", "30/OS-WINDOWS-OTHER"},
        {"groups other than the three are not scored", "71064", "10de", "1b80", "GeForce", ""},
    };
    for (const auto& c : cases) {
        // The first field names the rule in a failure message, and the remaining rows still run.
        EXPECT_EQ(ScoreOf(c.id, c.vendor, c.device, c.value), c.expected) << c.what;
    }
}

TEST_F(ScoreServiceTest, ABareAmpersandInARecordTextIsRead) {
    // The control writes record texts unescaped, so its request may not be well-formed.
    EXPECT_EQ(ScoreOf("71060", "0", "0", "Debian GNU/Linux 12 & friends"), "90/OS-DEBIAN-12");
}

TEST_F(ScoreServiceTest, AnEmptyRequestGetsAnEmptyAnswerAndGarbageIsRefused) {
    EXPECT_EQ(ScoreService(storage_).Answer("<system></system>"), "<system></system>");
    // A request cut short is repaired as far as it goes: nothing left to score.
    EXPECT_EQ(ScoreService(storage_).Answer("<system><group"), "<system></system>");
    // Text without markup and a well-formed document with another root are refused alike, unlike
    // the cut request above, which still begins with the system element.
    EXPECT_THROW(ScoreService(storage_).Answer("no markup at all"), std::invalid_argument);
    EXPECT_THROW(ScoreService(storage_).Answer("<groups/>"), std::invalid_argument);
}

TEST_F(ScoreServiceTest, EveryGroupKeepsItsIdAndIndexInOrder) {
    // Both groups carry the same id, so only the index tells them apart. They match different
    // entries, 20 and 98, and the whole answer is compared, so swapped groups or scores would
    // show.
    const std::string answer = ScoreService(storage_).Answer(
        "<system><group id=\"71105\" index=\"0\"><vendor_id>8086</vendor_id><device_id>3e92"
        "</device_id><value/></group><group id=\"71105\" index=\"1\"><vendor_id>10de</vendor_id>"
        "<device_id>2684</device_id><value/></group></system>");
    EXPECT_EQ(answer,
              "<system><group id=\"71105\" index=\"0\"><score>20</score><id>GPU-INTEL-UHD630</id>"
              "</group><group id=\"71105\" index=\"1\"><score>98</score><id>GPU-NVIDIA-RTX4090"
              "</id></group></system>");
}

}  // namespace
}  // namespace kvo::service
