// The studio's request checks: which Host and Origin headers pass, how the
// page's options are read, how many uploads and renders are let in, and the
// JSON text the answers are written in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "studio/admission.h"
#include "studio/connection_deadline.h"
#include "studio/host_policy.h"
#include "studio/http_reply.h"
#include "studio/render_request.h"
#include "studio/web_assets.h"

namespace gridwave::studio {
namespace {

TEST(HostPolicy, OnlyTheStudiosOwnAddressPasses) {
  struct Case {
    const char* listen;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:8731", true},
      {"127.0.0.1", "localhost:8731", true},
      {"127.0.0.1", "LocalHost:8731", true},
      {"127.0.0.1", "127.0.0.1:8732", false},      // another port
      {"127.0.0.1", "127.0.0.1", false},           // no port means 80
      {"127.0.0.1", "evil.example:8731", false},   // a rebound DNS name
      {"127.0.0.1", "localhost.evil.example:8731", false},
      {"127.0.0.1", "127.0.0.1.evil.example:8731", false},
      {"127.0.0.1", "192.168.1.20:8731", false},   // not where it listens
      {"127.0.0.1", "127.0.0.1:8731:8731", false},
      {"127.0.0.1", "127.0.0.1:+8731", false},
      {"127.0.0.1", "127.0.0.1:08731x", false},
      {"127.0.0.1", ":8731", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "[::1]:8731", false},
      {"127.0.0.1", "127.1:8731", false},          // only dotted quads
      {"192.168.1.20", "192.168.1.20:8731", true},
      {"192.168.1.20", "localhost:8731", true},
      {"192.168.1.20", "10.0.0.1:8731", false},
      {"0.0.0.0", "10.0.0.1:8731", true},          // every interface: any address, never a name
      {"0.0.0.0", "studio.lan:8731", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " <- " + c.host);
    EXPECT_EQ(HostPolicy(c.listen, 8731).host_allowed(c.host), c.allowed);
  }
  EXPECT_TRUE(HostPolicy("127.0.0.1", 80).host_allowed("localhost"));
}

TEST(HostPolicy, OriginMustBeAPageOfTheStudio) {
  const HostPolicy policy("127.0.0.1", 8731);
  EXPECT_TRUE(policy.origin_allowed("http://127.0.0.1:8731"));
  EXPECT_TRUE(policy.origin_allowed("http://localhost:8731"));
  for (const char* origin : {"null", "https://127.0.0.1:8731", "http://127.0.0.1:8731/", "http://evil.example",
                             "http://evil.example:8731", "http://127.0.0.1:9000", "file://", "",
                             "http://127.0.0.1:8731@evil.example"}) {
    SCOPED_TRACE(origin);
    EXPECT_FALSE(policy.origin_allowed(origin));
  }
}

TEST(RenderRequest, ReadsEveryOptionOfBothModes) {
  const RenderRequest sound = parse_render_request(
      "mode=img2sound&name=My%20picture.png&duration=2.5&low=100&high=16000&scale=linear&rows=80&noise=1"
      "&db_range=45&invert=1");
  EXPECT_EQ(sound.mode, Mode::kImg2Sound);
  EXPECT_EQ(sound.picture_name, "My picture.png");
  EXPECT_EQ(sound.duration_s, 2.5);
  EXPECT_EQ(sound.low_hz, 100.0);
  EXPECT_EQ(sound.high_hz, 16000.0);
  EXPECT_TRUE(sound.linear_scale);
  EXPECT_EQ(sound.rows, 80);
  EXPECT_TRUE(sound.noise);
  EXPECT_EQ(sound.range_db, 45.0);
  EXPECT_TRUE(sound.invert);

  const RenderRequest grid = parse_render_request("mode=gridwave&rows=&db_range=60&invert=0");
  EXPECT_EQ(grid.mode, Mode::kGridwave);
  EXPECT_FALSE(grid.rows.has_value());  // blank: the tool's default
  EXPECT_FALSE(grid.invert);

  const RenderRequest defaults = parse_render_request("");
  EXPECT_EQ(defaults.mode, Mode::kImg2Sound);
  EXPECT_EQ(defaults.duration_s, 10.0);
  EXPECT_FALSE(defaults.low_hz.has_value());  // the view's, as img2sound
  EXPECT_FALSE(defaults.high_hz.has_value());
  EXPECT_EQ(defaults.view, "ours");
  EXPECT_EQ(defaults.range_db, 60.0);
  EXPECT_EQ(defaults.song_bytes, 0u);
  EXPECT_EQ(defaults.palette, "heat");
  EXPECT_EQ(defaults.window, "hann");

  const RenderRequest look =
      parse_render_request("view=sox&rate=22050&palette=viridis&window=blackman-harris&duration=5");
  EXPECT_EQ(look.view, "sox");
  EXPECT_EQ(look.sample_rate, 22050);
  EXPECT_EQ(look.palette, "viridis");
  EXPECT_EQ(look.window, "blackman-harris");
  // SoX's view: linear from 0 to just under half the rate.
  const auto options = picture_sound_options(look, 22050);
  EXPECT_EQ(options.scale, gridwave::tools::FrequencyScale::kLinear);
  EXPECT_EQ(options.low_hz, 0.0);

  const RenderRequest song = parse_render_request("song_bytes=1234&song_name=m%C3%BCsic.flac&at=2.5&level=-20");
  EXPECT_EQ(song.song_bytes, 1234u);
  EXPECT_EQ(song.song_name, "m\xc3\xbcsic.flac");
  EXPECT_EQ(song.at_s, 2.5);
  EXPECT_EQ(song.level_db, -20.0);
  EXPECT_FALSE(song.duration_given);  // then 10 s or the rest of the song, as img2sound
}

TEST(RenderRequest, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    const char* query;
    const char* message_part;
  };
  const Case cases[] = {
      {"mode=other", "img2sound or gridwave"},
      {"duration=abc", "must be a number, not 'abc'"},
      {"duration=nan", "must be a number"},
      {"duration=inf", "must be a number"},
      {"duration=1e3", "must be a number"},
      {"duration=0x10", "must be a number"},
      {"duration=121", "from 0.5 to 120 s"},
      {"duration=-1", "from 0.5 to 120 s"},
      {"rows=0", "Rows must be from 1 to 4096"},
      {"rows=5000", "Rows must be from 1 to 4096"},
      {"rows=1.5", "whole number"},
      {"rows=99999999999999999999", "whole number"},
      {"low=5000&high=1000", "must be below the high one"},
      {"high=30000", "below half the sample rate (22050 Hz)"},
      {"high=50000", "from 1 to 48000 Hz"},
      {"view=photoshop", "ours, linear:N, sox"},
      {"view=linear:3", "linear"},
      {"rate=7999", "from 8000 to 96000"},
      {"rate=22050&high=12000", "below half the sample rate (11025 Hz)"},
      {"palette=rainbow", "no palette called 'rainbow'"},
      {"window=sinc", "no window called 'sinc'"},
      {"song_bytes=10&rate=48000", "takes the song's"},
      {"at=3", "'at' applies only with a song"},
      {"level=-6", "'level' applies only with a song"},
      {"song_bytes=0", "from 1 to"},
      {"song_bytes=10&level=50", "from -120 to 40 dB"},
      {"mode=gridwave&song_bytes=10", "'song_bytes' does not apply in gridwave mode"},
      {"mode=gridwave&view=sox", "'view' does not apply in gridwave mode"},
      {"db_range=0.5", "from 1 to 200 dB"},
      {"scale=cubic", "log or linear"},
      {"noise=yes", "1 or 0"},
      {"mode=gridwave&duration=5", "'duration' does not apply in gridwave mode"},
      {"mode=gridwave&noise=1", "'noise' does not apply in gridwave mode"},
      {"colour=red", "unknown option 'colour'"},
      {"rows=5&rows=6", "given twice"},
      {"name=%zz", "bad % escape"},
      {"name=%4", "bad % escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      parse_render_request(c.query);
      ADD_FAILURE() << "accepted";
    } catch (const BadRequest& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST(RenderRequest, PictureNameIsKeptPrintableAndShort) {
  const RenderRequest request = parse_render_request("name=a%0Ab%27c%00d");
  EXPECT_EQ(request.picture_name, "a?b?c?d");
  const RenderRequest long_name = parse_render_request("name=" + std::string(1000, 'x'));
  EXPECT_EQ(long_name.picture_name.size(), kMaxNameLength);
}

TEST(RenderRequest, PictureNameIsCutBetweenCharactersAndKeptWellFormed) {
  const std::string nichi = "\xe6\x97\xa5";  // U+65E5, three bytes
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += nichi;
  struct Case {
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {seventy, 200, seventy.substr(0, 66 * 3)},  // 210 bytes: 66 whole characters fit, not 66 2/3
      {"ab" + nichi, 4, "ab"},                     // the character that does not fit whole is left out
      {"ab" + nichi, 5, "ab" + nichi},
      {"\xf0\x9f\x8e\xb5x", 3, ""},                // a four-byte character (U+1F3B5) is never split
      {"caf\xc3\xa9", 200, "caf\xc3\xa9"},         // well-formed UTF-8 stays
      {"a\xff" "b", 200, "a?b"},                   // not UTF-8
      {"a\xe6\x97" "b", 200, "a??b"},              // a character cut short
      {"\xc0\xaf", 200, "??"},                      // an overlong '/'
      {"\xed\xa0\x80", 200, "???"},                 // a surrogate
      {"\xf4\x90\x80\x80", 200, "????"},            // above U+10FFFF
      {"a\xc2\x85" "b", 200, "a?b"},               // a C1 control (NEL): one '?' for the character
      {std::string("a\0b\x7f", 4), 200, "a?b?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable_name(c.name, c.limit), c.expected);
  }
  std::string query = "name=";
  for (int i = 0; i < 70; ++i) query += "%E6%97%A5";
  EXPECT_EQ(parse_render_request(query).picture_name, seventy.substr(0, 198));
}

TEST(RenderRequest, RefusesMoreWorkThanTheStudioTakesOn) {
  struct Case {
    const char* query;
    bool accepted;
  };
  // Tones: 500,000 row-seconds; noise bands: 50,000 (416 rows for 120 s).
  const Case cases[] = {
      {"duration=120&rows=4096", true},             // 491,520 row-seconds of tones
      {"duration=120&rows=416&noise=1", true},      // 49,920
      {"duration=120&rows=417&noise=1", false},     // 50,040
      {"duration=120&rows=4096&noise=1", false},    // 491,520 of noise
      {"duration=12&rows=4096&noise=1", true},      // 49,152
      {"duration=13&rows=4096&noise=1", false},     // 53,248
      // Without rows, img2sound's default: on a linear axis floor(sqrt(120 s x 21,999 Hz)) = 1624 rows,
      {"duration=120&low=1&high=22000&scale=linear&noise=1", false},
      // on a log one 400 (a row per pixel row of spectrogram's picture): 48,000 row-seconds.
      {"duration=120&low=20&high=22000&noise=1", true},
      {"duration=10&noise=1", true},                // the page's defaults: 311 rows for 10 s
      {"mode=gridwave&rows=4096", true},            // gridwave's sound has a fixed length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      parse_render_request(c.query);
      EXPECT_TRUE(c.accepted);
    } catch (const BadRequest& e) {
      EXPECT_FALSE(c.accepted) << e.what();
      EXPECT_NE(std::string(e.what()).find("row-seconds"), std::string::npos) << e.what();
    }
  }
  RenderRequest defaults;
  defaults.duration_s = 120;
  defaults.low_hz = 1;
  defaults.high_hz = 22000;
  defaults.linear_scale = true;
  EXPECT_EQ(sounding_rows(defaults, 44100), 1624);
}

TEST(Admission, RunsAFewRendersQueuesAFewMoreAndTurnsAwayTheRest) {
  Admission admission(2, 1, 100);
  Admission::RenderTurn first = admission.enter_render();
  Admission::RenderTurn second = admission.enter_render();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(admission.running(), 2);

  // The third waits for a place; while it waits, a fourth is turned away.
  std::atomic<bool> third_entered{false};
  std::thread waiter([&] {
    Admission::RenderTurn third = admission.enter_render();
    third_entered = static_cast<bool>(third);
  });
  while (admission.waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(third_entered);
  EXPECT_FALSE(admission.enter_render());
  first = {};
  waiter.join();
  EXPECT_TRUE(third_entered);
  EXPECT_EQ(admission.running(), 1);  // the third has finished; the second still runs
}

TEST(Admission, UploadsShareOneBudget) {
  Admission admission(1, 0, 100);
  Admission::UploadLease a = admission.reserve_upload(60);
  ASSERT_TRUE(a);
  EXPECT_FALSE(admission.reserve_upload(41));
  Admission::UploadLease b = admission.reserve_upload(40);
  ASSERT_TRUE(b);
  EXPECT_EQ(admission.uploads_held(), 100u);
  a = {};
  EXPECT_EQ(admission.uploads_held(), 40u);
  EXPECT_TRUE(admission.reserve_upload(60));
  EXPECT_EQ(admission.uploads_held(), 40u);  // that lease was dropped at once
}

TEST(Admission, UploadsAreChargedAsTheyGrow) {
  Admission admission(1, 0, 100);
  Admission::UploadLease a = admission.reserve_upload(0);
  Admission::UploadLease b = admission.reserve_upload(0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(admission.uploads_held(), 0u);  // declared lengths take nothing
  EXPECT_TRUE(a.grow(60));
  EXPECT_FALSE(b.grow(41));                 // refused whole: nothing taken
  EXPECT_EQ(b.bytes(), 0u);
  EXPECT_TRUE(b.grow(40));
  EXPECT_EQ(admission.uploads_held(), 100u);
  a = {};
  EXPECT_EQ(admission.uploads_held(), 40u);  // all it had grown to comes back
  EXPECT_FALSE(Admission::UploadLease().grow(1));
}

TEST(Admission, AWaitingRenderGivesUpWhenAbandonedOrClosed) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "abandoned");
    Admission admission(1, 2, 100);
    Admission::RenderTurn running = admission.enter_render();
    ASSERT_TRUE(running);
    std::atomic<bool> abandoned{false}, returned{false}, entered{false};
    std::thread waiter([&] {
      Admission::RenderTurn turn = admission.enter_render([&] { return abandoned.load(); });
      entered = static_cast<bool>(turn);
      returned = true;
    });
    while (admission.waiting() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(returned);  // still waiting while wanted
    if (close) {
      admission.close();
    } else {
      abandoned = true;
    }
    waiter.join();  // returns although the running render still holds its place
    EXPECT_FALSE(entered);
    EXPECT_EQ(admission.waiting(), 0);
    EXPECT_EQ(admission.running(), 1);
    if (close) {
      EXPECT_FALSE(admission.enter_render());
      EXPECT_FALSE(admission.reserve_upload(0));
    }
  }
}

TEST(ConnectionDeadlines, APeerThatHungUpIsSeenWithoutReading) {
  for (const bool unread_data : {false, true}) {
    SCOPED_TRACE(unread_data ? "with bytes left unread" : "with nothing to read");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    if (unread_data) {
      ASSERT_EQ(write(ends[1], "x", 1), 1);
    }
    EXPECT_FALSE(peer_has_closed(ends[0]));  // still there
    close(ends[1]);
    EXPECT_TRUE(peer_has_closed(ends[0]));
    char byte = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), unread_data ? 1 : 0);  // nothing was taken from the socket
    close(ends[0]);
  }
  EXPECT_FALSE(peer_has_closed(-1));
}

TEST(HttpReply, Base64MatchesTheStandardsExamples) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : vectors) {
    const std::string s(text);
    EXPECT_EQ(base64(std::vector<unsigned char>(s.begin(), s.end())), encoded);
  }
  EXPECT_EQ(base64({0xff, 0xfe, 0x00}), "//4A");
}

TEST(HttpReply, JsonStringsEscapeQuotesControlsAndBrokenUtf8) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string(std::string("\n\x01", 2)), "\"\\u000a\\u0001\"");
  EXPECT_EQ(json_string("h\xc3\xa9 \xe6\x97\xa5"), "\"h\xc3\xa9 \xe6\x97\xa5\"");  // valid UTF-8 stays
  EXPECT_EQ(json_string("\xff"), "\"\\ufffd\"");
  EXPECT_EQ(json_string("\xc3"), "\"\\ufffd\"");             // cut short
  EXPECT_EQ(json_string("\xc0\xaf"), "\"\\ufffd\\ufffd\"");  // overlong '/'
  EXPECT_EQ(json_string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // a surrogate
}

TEST(WebAssets, ServesExactPathsOnly) {
  ASSERT_NE(find_web_asset("/"), nullptr);
  EXPECT_STREQ(find_web_asset("/")->content_type, "text/html; charset=utf-8");
  EXPECT_STREQ(find_web_asset("/studio.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_GT(find_web_asset("/studio.css")->size, 0u);
  for (const char* path : {"", "/index.html", "/../studio.js", "/./studio.js", "//studio.js", "/studio.js/",
                           "/STUDIO.JS", "/studio.js?x", "/studio.js%00"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_web_asset(path), nullptr);
  }
}

}  // namespace
}  // namespace gridwave::studio
