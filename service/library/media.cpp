#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <chrono>
#include <cstring>

namespace {

// libavformat's demuxer names for the six formats; anything else is not ours.
struct Demuxer {
  const char* name;
  const char* key;
};
const Demuxer kDemuxers[] = {
    {"avi", "avi"},         {"flv", "flash"},   {"live_flv", "flash"},      {"mpeg", "mpeg"},
    {"mpegvideo", "mpeg"},  {"mpegts", "mpeg"}, {"asf", "msmedia"},         {"asf_o", "msmedia"},
    {"rm", "realmedia"},    {"mov,mp4,m4a,3gp,3g2,mj2", "quicktime"},
};

// Decoding stops after this many packets: a thumbnail never costs a whole long video.
constexpr int kMaxPackets = 600;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Input {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Input() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }
};

// Encodes a frame as a kThumbWidth-wide JPEG, keeping the picture's shape.
bool encode_thumb(const AVFrame* f, AVRational sar, MediaInfo* out) {
  double shape = (double)f->width / f->height;
  if (sar.num > 0 && sar.den > 0) shape = shape * sar.num / sar.den;
  int w = kThumbWidth, h = (int)(w / shape + 0.5);
  if (h < 2) h = 2;
  if (h > 4 * w) h = 4 * w;
  SwsContext* sws = sws_getContext(f->width, f->height, (AVPixelFormat)f->format, w, h,
                                   AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* small = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = false;
  if (sws && enc && small && pkt) {
    small->format = AV_PIX_FMT_YUVJ420P;
    small->width = w;
    small->height = h;
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 25};
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    small->quality = FF_QP2LAMBDA * 4;
    if (av_frame_get_buffer(small, 0) >= 0 &&
        sws_scale(sws, f->data, f->linesize, 0, f->height, small->data, small->linesize) == h &&
        avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_send_frame(enc, small) >= 0 &&
        avcodec_receive_packet(enc, pkt) >= 0) {
      out->thumb.assign((const char*)pkt->data, (size_t)pkt->size);
      out->thumb_width = w;
      out->thumb_height = h;
      ok = true;
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&small);
  avcodec_free_context(&enc);
  sws_freeContext(sws);
  return ok;
}

// A stream that states no duration (an elementary MPEG video stream has neither a duration
// nor, when encoded at a variable rate, a bit rate in its headers; libavformat leaves it
// unknown): its packets are read, not decoded, and the duration is where the last one ends.
// A long stream is read only so far, and the rest estimated from the bytes per second read
// (the file's size over that rate). The input is left at its start again.
constexpr int kMaxScanPackets = 3000;

int64_t scan_duration(AVFormatContext* fmt, int vs, const std::string& path) {
  AVStream* st = fmt->streams[vs];
  AVPacket* pkt = av_packet_alloc();
  int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE, bytes = 0;
  int packets = 0;
  bool whole = false;
  while (pkt) {
    if (av_read_frame(fmt, pkt) < 0) {
      whole = true;
      break;
    }
    if (pkt->stream_index == vs) {
      int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (ts != AV_NOPTS_VALUE) {
        if (first == AV_NOPTS_VALUE || ts < first) first = ts;
        if (end == AV_NOPTS_VALUE || ts + pkt->duration > end) end = ts + pkt->duration;
      }
      bytes += pkt->size;
    }
    av_packet_unref(pkt);
    if (++packets >= kMaxScanPackets) break;
  }
  av_packet_free(&pkt);
  int64_t us = first == AV_NOPTS_VALUE ? 0 : av_rescale_q(end - first, st->time_base, AVRational{1, AV_TIME_BASE});
  struct stat sb;
  if (!whole && us > 0 && bytes > 0 && stat(path.c_str(), &sb) == 0 && sb.st_size > bytes)
    us = (int64_t)((double)us * sb.st_size / bytes);
  avio_seek(fmt->pb, 0, SEEK_SET);
  avformat_flush(fmt);
  return us;
}

}  // namespace

bool read_media(const std::string& path, MediaInfo* out, std::string* why) {
  av_log_set_level(AV_LOG_QUIET);  // one line per skipped file is ours to write
  double t0 = now();
  Input in;
  int rc = avformat_open_input(&in.fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    // Only a file that was read and recognised as nothing is "no video"; a failure to open it
    // (permissions, a vanished file, an I/O error) is the file system's answer, not the file's.
    if (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF) {
      *why = "not a video (unknown content)";
    } else {
      char text[AV_ERROR_MAX_STRING_SIZE];
      av_strerror(rc, text, sizeof text);
      *why = std::string("cannot be read (") + text + ")";
      out->unreadable = true;
    }
    return false;
  }
  const char* key = nullptr;
  for (const Demuxer& d : kDemuxers)
    if (strcmp(in.fmt->iformat->name, d.name) == 0) key = d.key;
  if (!key) {
    *why = std::string("not one of the six formats (") + in.fmt->iformat->name + ")";
    return false;
  }
  if (avformat_find_stream_info(in.fmt, nullptr) < 0) {
    *why = "unreadable (no stream information)";
    return false;
  }
  const AVCodec* codec = nullptr;
  int vs = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  // Sound with a cover picture (a QuickTime or ASF music file) is no video.
  if (vs >= 0 && (in.fmt->streams[vs]->disposition & AV_DISPOSITION_ATTACHED_PIC)) vs = -1;
  if (vs < 0 || !codec) {
    *why = vs < 0 ? "no video stream" : "no decoder for its video";
    return false;
  }
  AVStream* st = in.fmt->streams[vs];
  out->format = key;
  out->width = st->codecpar->width;
  out->height = st->codecpar->height;
  int64_t dur_us = in.fmt->duration != AV_NOPTS_VALUE ? in.fmt->duration : 0;
  if (dur_us <= 0 && st->duration > 0) dur_us = av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE});
  bool scanned = false;
  if (dur_us <= 0) {
    dur_us = scan_duration(in.fmt, vs, path);
    scanned = true;
  }
  out->duration = (int)((dur_us + AV_TIME_BASE / 2) / AV_TIME_BASE);
  AVDictionaryEntry* t = av_dict_get(in.fmt->metadata, "title", nullptr, 0);
  if (t && t->value) out->title = t->value;
  double t1 = now();
  out->probe_seconds = t1 - t0;

  in.dec = avcodec_alloc_context3(codec);
  if (!in.dec || avcodec_parameters_to_context(in.dec, st->codecpar) < 0) {
    *why = "no decoder for its video";
    return false;
  }
  in.dec->thread_count = 1;
  if (avcodec_open2(in.dec, codec, nullptr) < 0) {
    *why = "its video cannot be decoded";
    return false;
  }
  // About a tenth into the video: past a fade-in or a title card.
  int64_t target = dur_us > 0 ? av_rescale_q(dur_us / 10, AVRational{1, AV_TIME_BASE}, st->time_base) : 0;
  if (target > 0) {
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    target += start;
    // A scanned stream is at its start already, and decoded from there.
    if (!scanned && av_seek_frame(in.fmt, vs, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(in.fmt, vs, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(in.dec);
  }
  AVFrame* best = av_frame_alloc();
  bool have = false, done = false;
  for (int packets = 0; !done && packets < kMaxPackets; ++packets) {
    int rc = av_read_frame(in.fmt, in.pkt);
    if (rc < 0) {
      avcodec_send_packet(in.dec, nullptr);  // drain what the decoder holds
      done = true;
    } else if (in.pkt->stream_index != vs) {
      av_packet_unref(in.pkt);
      continue;
    } else {
      avcodec_send_packet(in.dec, in.pkt);
      av_packet_unref(in.pkt);
    }
    while (avcodec_receive_frame(in.dec, in.frame) >= 0) {
      av_frame_unref(best);
      av_frame_move_ref(best, in.frame);
      have = true;
      int64_t ts = best->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE || ts >= target) {
        done = true;
        break;
      }
    }
  }
  bool ok = have && encode_thumb(best, st->sample_aspect_ratio.num ? st->sample_aspect_ratio
                                                                    : best->sample_aspect_ratio, out);
  av_frame_free(&best);
  out->thumb_seconds = now() - t1;
  if (!ok) *why = have ? "no thumbnail could be made" : "no picture could be decoded (truncated?)";
  return ok;
}
