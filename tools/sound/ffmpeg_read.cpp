/*
 * Decodes a sound with FFmpeg's libraries as a SoundSource. The exported entry point builds an
 * FfmpegSound. Its open() accepts only the containers let_through names, picks the best audio
 * stream, opens its decoder and sets up swresample to give interleaved floats. read() serves any
 * range of frames from held_, a buffer of decoded samples starting at frame held_first_: it
 * decodes forward packet by packet, drops frames already passed, and goes back to the start when
 * asked for an earlier frame. The container's stated length sets frames_, while known_end_ shrinks
 * to where decoding actually stopped, and everything past it reads as silence.
 */
#include "sound/ffmpeg_read.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/tool_error.h"

namespace gridwave::tools {

namespace {

// Containers FFmpeg reads here: only those whose codecs libsndfile lacks, so
// that the rest of FFmpeg's many demuxers stay out of reach of a hostile file.
bool let_through(const char* demuxer) {
  // Names are compared whole against the demuxer's name, so the MP4 family's comma-joined name
  // must match exactly, and any other demuxer makes open() return false.
  for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "aac"})
    if (std::strcmp(demuxer, name) == 0) return true;
  return false;
}

std::string av_message(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

class FfmpegSound final : public SoundSource {
 public:
  FfmpegSound(const std::string& path, const std::string& name) : path_(path), name_(name) {}
  ~FfmpegSound() override { close(); }
  FfmpegSound(const FfmpegSound&) = delete;
  FfmpegSound& operator=(const FfmpegSound&) = delete;

  // False when the file is not one of the containers let through.
  bool open() {
    // A file FFmpeg cannot open at all counts as not let through (false, not an exception), so
    // open_sound rethrows libsndfile's own complaint.
    if (avformat_open_input(&format_, path_.c_str(), nullptr, nullptr) < 0) return false;
    // Checked before any stream information is read, so the streams of a refused container are
    // never probed; format_ stays open until close() in the destructor.
    if (!let_through(format_->iformat->name)) return false;
    fail_unless(avformat_find_stream_info(format_, nullptr), "no stream information");
    const AVCodec* codec = nullptr;
    // av_find_best_stream also fills codec with a decoder for the chosen stream; having no decoder
    // is reported like having no audio stream.
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) throw ToolError(quoted(name_) + " holds no sound FFmpeg can decode");
    const AVStream* stream = format_->streams[stream_];
    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr) throw std::bad_alloc();
    fail_unless(avcodec_parameters_to_context(decoder_, stream->codecpar), "bad codec parameters");
    fail_unless(avcodec_open2(decoder_, codec, nullptr), "cannot open the decoder");
    const int channels = decoder_->ch_layout.nb_channels;
    if (channels < 1 || decoder_->sample_rate < 1)
      throw ToolError(quoted(name_) + " is not a readable sound file: no channels or no sample rate");
    if (decoder_->sample_rate < kMinSampleRate || decoder_->sample_rate > kMaxSampleRate)
      throw ToolError(quoted(name_) + " has a sample rate of " + std::to_string(decoder_->sample_rate) +
                      " Hz; sounds of " + std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                      " Hz can be shown");
    sample_rate_ = decoder_->sample_rate;
    channels_ = channels;
    // The length the container states; decoding shows whether it holds.
    double seconds = 0;
    // Stream durations count time_base ticks, so 441000 ticks at 1/44100 give 10 s; the whole
    // file's duration, in AV_TIME_BASE units, is the fallback.
    if (stream->duration > 0) seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (format_->duration > 0) seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
    // Seconds are capped at 1e7 before multiplying, which bounds what a header can claim; at 48000
    // Hz, 2.5 s gives 120000 frames.
    frames_ = static_cast<std::int64_t>(std::llround(std::min(seconds, 1e7) * sample_rate_));
    if (frames_ <= 0) throw ToolError(quoted(name_) + " holds no samples");
    known_end_ = frames_;
    AVChannelLayout layout{};
    // A decoder with no known channel order gets FFmpeg's default layout for that many channels.
    // Input and output share one layout and rate, so the resampler only converts the sample format
    // to interleaved float.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&layout, channels);
    else fail_unless(av_channel_layout_copy(&layout, &decoder_->ch_layout), "bad channel layout");
    const int made = swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_FLT, sample_rate_, &layout,
                                         decoder_->sample_fmt, sample_rate_, 0, nullptr);
    // The layout is needed only for this call, so it is released before the result is checked, on
    // success and failure alike.
    av_channel_layout_uninit(&layout);
    fail_unless(made, "cannot convert its samples");
    fail_unless(swr_init(resampler_), "cannot convert its samples");
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) throw std::bad_alloc();
    return true;
  }

  void read(std::int64_t first, std::int64_t count, float* out) override {
    // The whole output is cleared first, so frames before 0, past known_end_ or never decoded read
    // as silence.
    std::fill(out, out + count * channels_, 0.0f);
    const std::int64_t begin = std::clamp<std::int64_t>(first, 0, known_end_);
    const std::int64_t end = std::clamp<std::int64_t>(first + count, begin, known_end_);
    if (begin == end) return;
    // Decoding only moves forward, so a frame earlier than the buffer holds means decoding again
    // from the start.
    if (begin < held_first_) restart();
    while (held_first_ + held_frames() < end && !finished_) {
      decode_more();
      // Frames before `begin` are skipped, not kept.
      const std::int64_t skip = std::min(begin - held_first_, held_frames());
      if (skip > 0) {
        held_.erase(held_.begin(), held_.begin() + skip * channels_);
        held_first_ += skip;
      }
    }
    // What is held covers begin ... end, or ends early (the sound ended).
    const std::int64_t from = std::max(begin, held_first_);
    const std::int64_t to = std::min(end, held_first_ + held_frames());
    // Offsets in out are counted from first, so with first -10 and begin 0 the decoded frames land
    // 10 frames into out.
    if (to > from)
      std::copy(held_.begin() + (from - held_first_) * channels_, held_.begin() + (to - held_first_) * channels_,
                out + (from - first) * channels_);
    // Decoding ran out before end, so the sound is shorter than the container said; later reads
    // stop at the real end rather than decode for nothing.
    if (finished_ && held_first_ + held_frames() < end) known_end_ = held_first_ + held_frames();
    // Forget what no later read in order will ask for again.
    const std::int64_t drop = std::min<std::int64_t>(to - held_first_, held_frames());
    if (drop > 0) {
      held_.erase(held_.begin(), held_.begin() + drop * channels_);
      held_first_ += drop;
    }
  }

 private:
  // channels_ is at least 1 once open() has succeeded, so this never divides by zero.
  std::int64_t held_frames() const { return static_cast<std::int64_t>(held_.size()) / channels_; }

  void fail_unless(int result, const char* what) {
    if (result < 0) throw ToolError(quoted(name_) + " is not a readable sound file: " + what + " (" + av_message(result) + ")");
  }

  void restart() {
    // Back to the start: the decoder is flushed so no frames from the old position come out, and
    // counting restarts at frame 0.
    fail_unless(av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD), "cannot go back to its start");
    avcodec_flush_buffers(decoder_);
    held_.clear();
    held_first_ = 0;
    finished_ = false;
    draining_ = false;
  }

  // Decodes at least one more frame of samples, or finds the end.
  void decode_more() {
    for (;;) {
      // Output is asked for first; a packet is read only when the decoder answers EAGAIN.
      const int got = avcodec_receive_frame(decoder_, frame_);
      if (got == 0) {
        append_frame();
        return;
      }
      if (got == AVERROR_EOF) {
        finished_ = true;
        return;
      }
      if (got != AVERROR(EAGAIN)) {  // a broken stream ends the sound here
        finished_ = true;
        return;
      }
      // The end-of-input packet has already been sent, so no more input can be given.
      if (draining_) {
        finished_ = true;
        return;
      }
      const int read = av_read_frame(format_, packet_);
      // At end of file or on a read error, a null packet tells the decoder to give up what it
      // still holds, ending with AVERROR_EOF.
      if (read < 0) {
        draining_ = true;
        avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      // Packets of other streams are dropped, and a packet the decoder rejects as invalid data is
      // skipped without ending the sound.
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(decoder_, packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) finished_ = true;
      }
      av_packet_unref(packet_);
      if (finished_) return;
    }
  }

  void append_frame() {
    const int samples = frame_->nb_samples;
    if (samples <= 0) {
      av_frame_unref(frame_);
      return;
    }
    const std::size_t at = held_.size();
    held_.resize(at + static_cast<std::size_t>(samples) * channels_);
    auto* target = reinterpret_cast<std::uint8_t*>(held_.data() + at);
    // The buffer is sized for every sample first, then cut to the count swr_convert reports, or to
    // nothing when it returns an error.
    const int converted = swr_convert(resampler_, &target, samples, const_cast<const std::uint8_t**>(frame_->extended_data), samples);
    held_.resize(at + static_cast<std::size_t>(std::max(converted, 0)) * channels_);
    for (std::size_t i = at; i < held_.size(); ++i)
      if (!std::isfinite(held_[i])) held_[i] = 0.0f;
    av_frame_unref(frame_);
  }

  void close() {
    // Each free call takes the pointer's address and nulls it, so close() also undoes a
    // half-finished open() that threw.
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&resampler_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }

  std::string path_, name_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  std::vector<float> held_;      // decoded frames, interleaved, from held_first_ on
  // The frame number of held_'s first frame.
  std::int64_t held_first_ = 0;
  // Set once no more frames can come; only restart() clears it.
  bool finished_ = false;
  // Set once the decoder has been sent the end-of-input packet.
  bool draining_ = false;
};

}  // namespace

}  // namespace gridwave::tools

// The module's one entry point (see ffmpeg_read.h).
extern "C" __attribute__((visibility("default"))) gridwave::tools::SoundSource* gridwave_open_with_ffmpeg(
    const char* path, const char* name) {
  using gridwave::tools::FfmpegSound;
  av_log_set_level(AV_LOG_QUIET);  // failures are reported as one line by the caller
  auto sound = std::make_unique<FfmpegSound>(path, name);
  // A file not let through gives nullptr, and the unique_ptr frees the half-opened sound; a
  // ToolError from open() passes on to the caller.
  if (!sound->open()) return nullptr;
  return sound.release();
}
