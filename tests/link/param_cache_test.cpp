/*
 * Runs download_glove_params() against a simulated glove and a temporary folder, then checks the
 * returned list, the files on disk, the printed lines and the number of requests. Download ties
 * these together: a test alters the glove's memory or sets a fault, calls run(), and may call it
 * again to see what the cache spares. The transmitter's file is essential and comes first in the
 * result, while single receivers may fail. The last test asks find_cached_param() directly which
 * file it picks.
 */
#include "link/param_cache.h"

#include <fmt/core.h>
#include <gmock/gmock.h>

#include <chrono>

#include "protocol/commands.h"
#include "support/files.h"
#include "support/process.h"
#include "support/simulated_cable.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::SizeIs;
using vx_sim::Fault;
using vx_test::read_text;

constexpr auto kTransmitterFailed = "从手套读取参数失败，请重试。\n";
constexpr auto kNoReceiver = "手套手指参数不完整，请重新插拔 USB。\n";

// The references glove and memory point into cable, so they are declared after it, and a copy of a
// Download would still refer to the first one's glove.
struct Download {
  ParamFiles run() {
    const auto port = cable.open();
    // The info query has to succeed before the download starts, or value() throws; a fault that
    // silences the glove must therefore name a later command.
    return download_glove_params(*port, *CheckedFolder::open(directory.path()), query_glove_info(*port).value());
  }
  std::vector<std::string> files() const { return vx_test::files_below(directory.path()); }
  std::string generated_name(int channel) const {
    return "RX_" + format_serial(memory.receivers[channel].serial) + "_[0-9]{10}\\.param";
  }

  vx_test::TempDir directory;
  vx_test::SimulatedCable cable;
  vx_sim::Glove& glove = cable.glove();
  vx_sim::GloveMemory& memory = glove.memory();
};

TEST(ParamCache, DownloadsOnceEvenOverABadLine) {
  for (const auto fault : {std::optional<Fault>(), {Fault::kNoisy}, {Fault::kSplit}}) {
    Download download;
    download.memory.tx_chunk_limit = 100;
    if (fault) download.glove.misbehave({*fault});
    const ParamFiles paths = download.run();

    ASSERT_THAT(paths, SizeIs(7));
    const std::string serial = format_serial(download.memory.tx_serial);
    EXPECT_THAT(fs::relative(paths[0].path, download.directory.path()).native(),
                MatchesRegex(serial + "/calib_param_dec/TX_" + serial + "_[0-9]{10}\\.param"));
    EXPECT_EQ(read_text(paths[0].path), download.memory.tx_file);
    EXPECT_EQ(paths[0].content, download.memory.tx_file);
    for (int channel = 0; channel < kChannelCount; ++channel) {
      EXPECT_EQ(read_text(paths[1 + channel].path), download.memory.receivers[channel].file);
      EXPECT_EQ(paths[1 + channel].content, download.memory.receivers[channel].file);
    }

    // The second run must be served from the folder: the counts are still 1 after two runs, which
    // also shows that a noisy or split line forced no repeated request.
    EXPECT_EQ(download.run(), paths);
    EXPECT_EQ(download.glove.request_count(kCommandTxGetInfo), 1);
    EXPECT_EQ(download.glove.request_count(kCommandRxParams + kWrist), 1);
  }
}

TEST(ParamCache, GivesUpOnATransmitterAfterThreeAttemptsAndKeepsNothing) {
  // The third number lets that many requests through first: with chunks of 100 bytes, 1 puts the
  // failure at offset 100. After an unplugging, the later attempts cannot even write GetInfo,
  // hence that line.
  const std::pair<vx_sim::Misbehaviour, const char*> cases[] = {
      {{Fault::kSilent, kCommandTxGetInfo}, "TX GetInfo timeout (got 0 bytes)\n"},
      {{Fault::kShort, kCommandTxGetInfo}, "TX GetInfo timeout (got 21 bytes)\n"},
      {{Fault::kErrorStatus, kCommandTxGetInfo}, "TX GetInfo status="},
      {{Fault::kWrongFileCrc, kCommandTxGetInfo}, "TX CRC/size mismatch got="},
      {{Fault::kShort, kCommandTxReadData}, "TX ReadData timeout at offset=0 (got 26 bytes)\n"},
      {{Fault::kWrongCrc, kCommandTxReadData, 1}, "TX ReadData timeout at offset=100 (got 0 bytes)\n"},
      {{Fault::kUnplug, kCommandTxReadData, 1}, "TX GetInfo write failed\n"},
  };
  for (const auto& [misbehaviour, line] : cases) {
    Download download;
    download.memory.tx_chunk_limit = 100;
    download.glove.misbehave(misbehaviour);
    const vx_test::VerboseStderr log;
    EXPECT_THAT(download.run(), IsEmpty());
    EXPECT_THAT(log.text(), HasSubstr(line));
    EXPECT_THAT(log.text(), testing::EndsWith(std::string("attempt 3/3 failed\n") + kTransmitterFailed));
    EXPECT_THAT(download.files(), IsEmpty()) << line;
  }
}

TEST(ParamCache, LimitsTheTransmittersFileWhateverTheGloveAllows) {
  // A read count of 0 means the file is refused before any data is requested. The declared limit
  // counts only within bounds: 0 does not admit 32505 bytes, 50000 admits 40000, and 1 << 30 does
  // not admit one byte more than 1 MiB.
  const struct {
    size_t size;
    std::optional<uint32_t> declared_limit;
    int read_requests;
  } cases[] = {{32504, std::nullopt, 32}, {32505, 0, 0}, {40000, 50000, 40}, {(1 << 20) + 1, 1 << 30, 0}};
  for (const auto& [size, declared_limit, read_requests] : cases) {
    Download download;
    download.memory.tx_file.assign(size, 'x');
    download.memory.tx_max_length = declared_limit;
    EXPECT_EQ(download.run().empty(), read_requests == 0) << size;
    EXPECT_EQ(download.glove.request_count(kCommandTxReadData), read_requests) << size;
  }
}

TEST(ParamCache, DropsOnlyTheReceiversThatFail) {
  for (const Fault fault : {Fault::kSilent, Fault::kShort, Fault::kWrongFileCrc, Fault::kErrorStatus}) {
    Download download;
    download.glove.misbehave({fault, kCommandRxParams + kIndex});
    download.memory.receivers[kRing].calib_flag = false;
    download.memory.receivers[kLittle].max_length = 10;
    download.memory.receivers[kWrist] = {};
    const vx_test::VerboseStderr log;
    const ParamFiles paths = download.run();

    // The places are transmitter, thumb, an empty one for the index finger, and middle. The empty
    // one keeps 1 + channel valid as an index; the failures after the last good receiver, ring to
    // wrist, get no place.
    ASSERT_THAT(paths, SizeIs(4));
    EXPECT_EQ(paths[1 + kIndex], velmora_magsensor::CalibrationFile{});
    EXPECT_THAT(download.files(), SizeIs(3));
    EXPECT_THAT(log.text(), HasSubstr("RX ch1 download failed, skip\n"));
    EXPECT_THAT(log.text(), HasSubstr("ch3 no calib_flag, skip RX\n"));
    EXPECT_THAT(log.text(), HasSubstr("decoupled 4 paths (tx + 2 rx) under "));
  }
}

TEST(ParamCache, FailsWithoutAnyReceiver) {
  Download download;
  // The transmitter's file could still be had, yet without a receiver the whole result is empty.
  for (auto& receiver : download.memory.receivers) receiver.calib_flag = false;
  const vx_test::VerboseStderr log;
  EXPECT_THAT(download.run(), IsEmpty());
  EXPECT_THAT(log.text(), testing::EndsWith(std::string(" (calib_flag all 0)\n") + kNoReceiver));
}

TEST(ParamCache, TakesTheGlovesFileNamesOnlyWhereTheyDoNoHarm) {
  Download download;
  // The thumb's name loses its folders and gains the suffix, so c.param is taken when the index
  // finger asks for it. Middle and ring use another module's prefix and serial number, and a later
  // search could take their files for that module's. These three get generated names.
  auto& receivers = download.memory.receivers;
  receivers[kThumb].file_name = "../..\\a/c";
  receivers[kIndex].file_name = "c.param";
  receivers[kMiddle].file_name = "RX_" + format_serial(receivers[kRing].serial) + "_1";
  receivers[kRing].file_name = "TX_" + format_serial(download.memory.tx_serial) + "_1";
  receivers[kLittle].file_name = std::string(48, 'n');
  const ParamFiles paths = download.run();

  ASSERT_THAT(paths, SizeIs(7));
  EXPECT_EQ(paths[1 + kThumb].path, paths[0].path.parent_path() / "c.param");
  EXPECT_EQ(paths[1 + kLittle].path.filename(), std::string(48, 'n') + ".param");
  for (const int channel : {kIndex, kMiddle, kRing}) {
    EXPECT_THAT(paths[1 + channel].path.filename().native(), MatchesRegex(download.generated_name(channel)));
  }
  EXPECT_EQ(read_text(paths[1 + kThumb].path), receivers[kThumb].file);
}

TEST(ParamCache, AFullDiskDoesNotSpoilTheNextStart) {
  Download download;
  {
    // Writing works again once this object goes out of scope. The failed run must leave no partial
    // file that the next one could take for a cached one.
    const vx_test::FullDisk full_disk(50);
    EXPECT_THAT(download.run(), IsEmpty());
  }
  EXPECT_THAT(download.files(), IsEmpty());
  EXPECT_EQ(read_text(download.run().at(0).path), download.memory.tx_file);
}

TEST(ParamCache, DownloadsAgainAFileThatOthersMayHaveWrittenAndSetsItAside) {
  Download download;
  const ParamFiles first = download.run();
  ASSERT_THAT(first, SizeIs(7));
  // As an earlier version left it under a umask of 002, and someone of the group rewrote it.
  const std::string rewritten = "M_tx,1.3,0,0,0,1.3,0,0,0,1.3\n";
  const fs::path old =
      first[0].path.parent_path() / ("TX_" + format_serial(download.memory.tx_serial) + "_2401010000.param");
  const fs::path aside = old.native() + ".untrusted";
  fs::rename(first[0].path, old);
  vx_test::write_text(old, rewritten);
  fs::permissions(old, fs::perms(0664));
  // An hour ahead makes this the newest match, so a choice by time alone would pick it; the
  // group-writable mode 0664 has to rule it out.
  fs::last_write_time(old, fs::file_time_type::clock::now() + std::chrono::hours(1));
  {
    const vx_test::VerboseStderr log;
    const ParamFiles second = download.run();
    ASSERT_THAT(second, SizeIs(7));
    EXPECT_EQ(second[0].content, download.memory.tx_file);
    EXPECT_EQ(fs::status(second[0].path).permissions(), fs::perms(0644));
    EXPECT_EQ(second[1 + kThumb], first[1 + kThumb]) << "the receivers' files are still used";
    EXPECT_EQ(download.glove.request_count(kCommandTxGetInfo), 2);
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("glove_param: set aside {} (user {}, mode 0664), which others may "
                                                  "have written, as {}\n",
                                                  old.native(), ::geteuid(), aside.filename().native())));
  }
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(read_text(aside), rewritten) << "this user's own file, kept";

  // Were its mode mended, as an earlier version's line told, it would still not be taken.
  fs::permissions(aside, fs::perms(0644));
  const vx_test::VerboseStderr log;
  // The file set aside now has mode 0644 and is still dated ahead, so what keeps it from being
  // picked is its name, which no longer ends in .param.
  const ParamFiles third = download.run();
  EXPECT_EQ(third.at(0).content, download.memory.tx_file);
  EXPECT_EQ(download.glove.request_count(kCommandTxGetInfo), 2) << "the file downloaded again is used from then on";
  EXPECT_THAT(log.text(), Not(HasSubstr("others may have written")));
}

TEST(ParamCache, FindsTheModulesFileThatWasWrittenLast) {
  const vx_test::TempDir cache;
  auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Listed from oldest to newest, with times set a minute apart because files written in a row
  // could share one. TX_AB_2402 loses by age despite its higher number. The four after TX_AB_2401
  // are newer, but lack the last part of the name, end in .tmp, belong to RX or sit in a folder of
  // a matching name.
  for (const char* name : {"TX_AB_2402.param", "TX_AB_2401.param", "TX_AB.param", "TX_AB_1.param.tmp", "RX_AB_1.param",
                           "TX_AB_dir.param/file"}) {
    vx_test::write_text(cache / name, "");
    fs::last_write_time(cache / name, time += std::chrono::minutes(1));
  }
  fs::create_symlink("TX_AB_2401.param", cache / "TX_AB_9999.param");  // Newer, and not the module's file.
  EXPECT_EQ(find_cached_param(*CheckedFolder::open(cache.path()), "TX", "AB"), cache / "TX_AB_2401.param");
}

}  // namespace
}  // namespace vx
