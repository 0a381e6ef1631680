/*
 * Binds the libav functions the audio layer calls at run time with dlopen and dlsym instead of
 * linking them. Load opens libavutil first and libavcodec only if that worked. It looks up each
 * name in libavcodec, falling back to libavutil. Get runs Load once through a function-local
 * static and afterwards returns the cached result.
 */
#include "platform/audio/codec_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

// Two levels, so the version macro expands to its number before it is turned into text.
#define ESL_STRINGIZE_VALUE(x) #x
#define ESL_STRINGIZE(x) ESL_STRINGIZE_VALUE(x)

// The libraries of the major versions the headers describe: another major may differ in layout.
constexpr char kCodecLibrary[] = "libavcodec.so." ESL_STRINGIZE(LIBAVCODEC_VERSION_MAJOR);
constexpr char kUtilLibrary[] = "libavutil.so." ESL_STRINGIZE(LIBAVUTIL_VERSION_MAJOR);

template <class Function>
bool Bind(void* codec, void* util, const char* name, Function* slot) {
  void* found = dlsym(codec, name);
  if (!found) found = dlsym(util, name);
  *slot = reinterpret_cast<Function>(found);
  return found != nullptr;
}

bool Load(CodecLibrary& library) {
  void* util = dlopen(kUtilLibrary, RTLD_NOW | RTLD_LOCAL);
  void* codec = util ? dlopen(kCodecLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!codec) return false;
  bool ok = true;
// Bind runs before && ok, so every name is looked up even after a failure, and any one failure
// makes the whole table unusable.
#define ESL_BIND(name) ok = Bind(codec, util, #name, &library.name) && ok
  ESL_BIND(av_channel_layout_default);
  ESL_BIND(av_frame_alloc);
  ESL_BIND(av_frame_free);
  ESL_BIND(av_frame_unref);
  ESL_BIND(av_get_packed_sample_fmt);
  ESL_BIND(av_log_set_level);
  ESL_BIND(av_mallocz);
  ESL_BIND(av_new_packet);
  ESL_BIND(av_packet_alloc);
  ESL_BIND(av_packet_free);
  ESL_BIND(av_packet_unref);
  ESL_BIND(av_parser_close);
  ESL_BIND(av_parser_init);
  ESL_BIND(av_parser_parse2);
  ESL_BIND(av_sample_fmt_is_planar);
  ESL_BIND(avcodec_alloc_context3);
  ESL_BIND(avcodec_find_decoder);
  ESL_BIND(avcodec_flush_buffers);
  ESL_BIND(avcodec_free_context);
  ESL_BIND(avcodec_open2);
  ESL_BIND(avcodec_receive_frame);
  ESL_BIND(avcodec_send_packet);
#undef ESL_BIND
  // The libraries stay loaded: streams may outlive any owner that could unload them.
  return ok;
}

}  // namespace

const CodecLibrary* CodecLibrary::Get() {
  static CodecLibrary library{};
  static const bool loaded = Load(library);
  return loaded ? &library : nullptr;
}

}  // namespace platform
