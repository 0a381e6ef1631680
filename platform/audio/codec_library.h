// CodecLibrary: the libavcodec and libavutil functions the ACM layer calls, bound at first use
// rather than at program start. Linking them directly made every program that can play sound
// load the codec library and about a hundred libraries behind it before main, which was a third
// of the launcher's processor time up to its window; most runs never decode a compressed sound.
//
// Get loads the libraries once (thread-safe) and returns null, every time, when either cannot be
// loaded or lacks a function; callers then treat the format as unsupported. The libraries stay
// loaded until the program ends. Only this layer includes the codec headers.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace platform {

struct CodecLibrary {
  decltype(&::av_channel_layout_default) av_channel_layout_default;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_get_packed_sample_fmt) av_get_packed_sample_fmt;
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_mallocz) av_mallocz;
  decltype(&::av_new_packet) av_new_packet;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_parser_close) av_parser_close;
  decltype(&::av_parser_init) av_parser_init;
  decltype(&::av_parser_parse2) av_parser_parse2;
  decltype(&::av_sample_fmt_is_planar) av_sample_fmt_is_planar;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::avcodec_send_packet) avcodec_send_packet;

  // The bound functions, or null when the libraries cannot be used.
  static const CodecLibrary* Get();
};

}  // namespace platform
