/*
 * Turns the render query string into a RenderRequest, or throws BadRequest with a message fit for
 * the page. The query is percent-decoded into a map with no repeated keys. Fields takes each
 * option it understands out of that map, so anything left over is refused by name. Numbers and
 * flags are parsed strictly against fixed ranges. With no song, an img2sound request is checked
 * against img2sound's own option rules and the studio's work limit before any upload is read.
 */
#include "studio/render_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include "common/tool_error.h"
#include "spectrogram/palettes.h"
#include "spectrogram/windows.h"
#include "synthesis/picture_sound.h"
#include "synthesis/views.h"

namespace gridwave::studio {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Form encoding writes spaces as '+'.
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // A '%' must have two hex digits after it: "a%2Bb" gives "a+b", while a trailing "%4" is
      // refused.
      const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (high < 0 || low < 0) throw BadRequest("the request's options are malformed (a bad % escape)");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::map<std::string, std::string> split_query(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped; a key with no '=' gets an empty value.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
    // Keys are compared after decoding, so "a=1&%61=2" counts as the same key given twice.
    if (!fields.emplace(key, std::move(value)).second) throw BadRequest("the option '" + key + "' is given twice");
  }
  return fields;
}

std::string format_number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Printable for a message: control characters and quotes would confuse it.
std::string printable(const std::string& text, std::size_t limit) { return printable_name(text, limit); }

double parse_number(const std::string& label, const std::string& text, double low, double high,
                    const std::string& unit) {
  double value = 0;
  // The fixed format takes no exponent, so "1e3" stops at "e" and is refused; the isfinite test
  // turns away infinities and NaN.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw BadRequest(label + " must be a number, not '" + printable(text, 40) + "'");
  if (value < low || value > high)
    throw BadRequest(label + " must be from " + format_number(low) + " to " + format_number(high) + unit +
                     ", not " + format_number(value) + unit);
  return value;
}

int parse_count(const std::string& label, const std::string& text, int low, int high) {
  int value = 0;
  // A value past the range of int makes from_chars fail, so "5000000000" is refused as not a whole
  // number rather than wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw BadRequest(label + " must be a whole number, not '" + printable(text, 40) + "'");
  if (value < low || value > high)
    throw BadRequest(label + " must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                     std::to_string(value));
  return value;
}

bool parse_flag(const std::string& label, const std::string& text) {
  // Only exactly "1" or "0" are accepted: "true" and "" are refused.
  if (text == "1") return true;
  if (text == "0") return false;
  throw BadRequest(label + " must be 1 or 0, not '" + printable(text, 40) + "'");
}

// Takes the fields the request knows about out of the map, one by one, so
// that whatever is left over was not understood.
class Fields {
 public:
  explicit Fields(std::string_view query) : fields_(split_query(query)) {}
  std::optional<std::string> take(const std::string& key) {
    const auto it = fields_.find(key);
    if (it == fields_.end()) return std::nullopt;
    std::string value = std::move(it->second);
    fields_.erase(it);
    return value;
  }
  // The map is ordered, so the first leftover key reported is the alphabetically first one.
  const std::map<std::string, std::string>& rest() const { return fields_; }

 private:
  std::map<std::string, std::string> fields_;
};

// These keys are taken only in img2sound mode; when one is left over, the message says it does not
// apply rather than calling it unknown.
constexpr const char* kImg2SoundOnly[] = {"duration", "low", "high", "scale", "noise", "view", "rate",
                                           "song_bytes", "song_name", "at", "level"};

// The length of the well-formed UTF-8 character at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_character_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // Unlike utf8_sequence in the reply code, this returns 1 for an ASCII byte, so every character,
  // ASCII included, goes through one function.
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrowing the second byte's range rules out overlong forms after 0xe0 and 0xf0, surrogates
  // after 0xed and code points above U+10FFFF after 0xf4.
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

}  // namespace

std::string printable_name(std::string_view text, std::size_t max_bytes) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    const unsigned char c = static_cast<unsigned char>(text[0]);
    const bool replaced = length == 0 || c < 0x20 || c == 0x7f || c == '\'' ||
                          (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0);  // C1 controls
    // The scan stops before a character that would overflow the limit: with max_bytes 3, "ab"
    // followed by a two-byte character gives just "ab".
    if (out.size() + (replaced ? 1 : length) > max_bytes) break;
    if (replaced) {
      out += '?';
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(std::max<std::size_t>(length, 1));  // a whole character, or one stray byte
  }
  return out;
}

tools::PictureSoundOptions picture_sound_options(const RenderRequest& request, int sample_rate) {
  tools::PictureSoundOptions options;
  try {
    options.view = tools::find_view(request.view);
  } catch (const tools::ToolError& e) {
    throw BadRequest(e.what());
  }
  options.duration_s = request.duration_s;
  options.sample_rate = sample_rate;
  // When no scale is given, the view's scale is used; otherwise the flag picks between linear and
  // log.
  options.scale = !request.linear_scale ? options.view.scale
                  : *request.linear_scale ? tools::FrequencyScale::kLinear
                                          : tools::FrequencyScale::kLog;
  const double view_low = tools::view_low_hz(options.view);
  // A log scale cannot reach 0 Hz, so its default floor is at least 20 Hz: a view starting at 0
  // gives 20, while on a linear scale it stays 0.
  options.low_hz = request.low_hz.value_or(options.scale == tools::FrequencyScale::kLog ? std::max(20.0, view_low)
                                                                                       : view_low);
  options.high_hz = request.high_hz.value_or(tools::view_high_hz(options.view, sample_rate));
  options.rows = request.rows;
  options.noise = request.noise;
  options.range_db = request.range_db;
  options.invert = request.invert;
  return options;
}

int sounding_rows(const RenderRequest& request, int sample_rate) {
  if (request.rows) return *request.rows;
  return tools::default_row_count(picture_sound_options(request, sample_rate));
}

// The synthesis costs about the same per row and second whatever the
// picture: a render is refused before its upload is used when it asks for
// more than a few seconds of work.
void check_work(const RenderRequest& request, int sample_rate) {
  const int rows = sounding_rows(request, sample_rate);
  const double factor = request.noise ? kNoiseCostFactor : 1.0;
  const double limit = kStudioMaxToneWork / factor;
  // The limit is 500,000 row-seconds for tones and 50,000 for noise: 4096 noise rows for 10 s
  // (40,960) pass, but for 20 s (81,920) they are refused, and the message suggests floor(50000 /
  // 20) = 2500 rows.
  if (rows * request.duration_s <= limit) return;
  const std::string what = request.noise ? "noise bands" : "tones";
  throw BadRequest(std::to_string(rows) + " rows of " + what + " for " + format_number(request.duration_s) +
                   " s is more work than the studio takes on at once: rows × duration may be at most " +
                   format_number(limit) + " row-seconds for " + what + " (" + format_number(std::floor(limit / request.duration_s)) +
                   " rows at this duration); ask for fewer rows or a shorter sound, or use img2sound on the command line");
}

RenderRequest parse_render_request(std::string_view query) {
  Fields fields(query);
  RenderRequest request;
  // Mode is read first, because it decides which of the keys below are taken at all.
  if (auto mode = fields.take("mode")) {
    if (*mode == "gridwave") {
      request.mode = Mode::kGridwave;
    } else if (*mode != "img2sound") {
      throw BadRequest("the mode must be img2sound or gridwave, not '" + printable(*mode, 40) + "'");
    }
  }
  // An empty name or row count is taken out of the map but treated as not given.
  if (auto name = fields.take("name"); name && !name->empty())
    request.picture_name = printable_name(*name, kMaxNameLength);
  if (auto rows = fields.take("rows"); rows && !rows->empty())
    request.rows = parse_count("Rows", *rows, 1, kStudioMaxRows);
  if (auto range = fields.take("db_range")) request.range_db = parse_number("The dB range", *range, 1, 200, " dB");
  if (auto invert = fields.take("invert")) request.invert = parse_flag("invert", *invert);

  if (request.mode == Mode::kImg2Sound) {
    if (auto d = fields.take("duration")) {
      request.duration_s = parse_number("The duration", *d, 0.5, kStudioMaxDuration, " s");
      request.duration_given = true;
    }
    if (auto low = fields.take("low")) request.low_hz = parse_number("The low frequency", *low, 0, 48000, " Hz");
    if (auto high = fields.take("high")) request.high_hz = parse_number("The high frequency", *high, 1, 48000, " Hz");
    // The low and high frequencies are compared only when both are given; a default filled in
    // later is checked by check_picture_sound_options.
    if (request.low_hz && request.high_hz && *request.low_hz >= *request.high_hz)
      throw BadRequest("the low frequency (" + format_number(*request.low_hz) +
                       " Hz) must be below the high one (" + format_number(*request.high_hz) + " Hz)");
    if (auto scale = fields.take("scale")) {
      if (*scale == "linear" || *scale == "log") {
        request.linear_scale = *scale == "linear";
      } else {
        throw BadRequest("the scale must be log or linear, not '" + printable(*scale, 40) + "'");
      }
    }
    if (auto noise = fields.take("noise")) request.noise = parse_flag("noise", *noise);
    if (auto view = fields.take("view")) {
      request.view = *view;
      try {
        tools::find_view(*view);
      } catch (const tools::ToolError& e) {
        throw BadRequest(printable(e.what(), 300));
      }
    }
    // The rate must be taken before song_bytes, because the song branch refuses a rate already
    // present.
    if (auto rate = fields.take("rate")) request.sample_rate = parse_count("The sample rate", *rate, 8000, 96000);
    if (auto song = fields.take("song_bytes")) {
      request.song_bytes = static_cast<std::size_t>(parse_count("The song's size", *song, 1, 1 << 30));
      if (request.sample_rate)
        throw BadRequest("the sample rate cannot be chosen with a song: the mix takes the song's");
      if (auto name = fields.take("song_name"); name && !name->empty())
        request.song_name = printable_name(*name, kMaxNameLength);
      if (auto at = fields.take("at")) request.at_s = parse_number("The start in the song", *at, 0, kStudioMaxSongDuration, " s");
      if (auto level = fields.take("level")) request.level_db = parse_number("The level", *level, -120, 40, " dB");
    } else {
      // Without a song, these keys are taken only so that they can be refused with their own
      // message.
      for (const char* key : {"song_name", "at", "level"})
        if (fields.take(key)) throw BadRequest(std::string("the option '") + key + "' applies only with a song");
    }
  }
  if (auto palette = fields.take("palette")) {
    if (!tools::find_palette(*palette)) throw BadRequest("there is no palette called '" + printable(*palette, 40) + "'");
    request.palette = *palette;
  }
  if (auto window = fields.take("window")) {
    if (!tools::find_window(*window)) throw BadRequest("there is no window called '" + printable(*window, 40) + "'");
    request.window = *window;
  }

  if (!fields.rest().empty()) {
    const std::string key = printable(fields.rest().begin()->first, 40);
    for (const char* only : kImg2SoundOnly)
      if (key == only) throw BadRequest("the option '" + key + "' does not apply in gridwave mode");
    throw BadRequest("unknown option '" + key + "'");
  }
  // With a song, the sample rate is the song's and is not known yet, so these checks wait until
  // the song is read.
  if (request.mode == Mode::kImg2Sound && request.song_bytes == 0) {
    // Without a song everything is known now: checked before the upload is read.
    const tools::PictureSoundOptions options = picture_sound_options(request, request.sample_rate.value_or(44100));
    try {
      tools::check_picture_sound_options(options);
    } catch (const tools::ToolError& e) {
      throw BadRequest(e.what());
    }
    check_work(request, options.sample_rate);
  }
  return request;
}

}  // namespace gridwave::studio
