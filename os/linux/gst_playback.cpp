#include "os/linux/gst_playback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "os/linux/ffmpeg_input.h"
#include "os/linux/x11_backend.h"

namespace os::linux_gst {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the pipelines need, with the Debian package that brings each.
constexpr std::pair<const char*, const char*> kElements[] = {
    {"uridecodebin", "gstreamer1.0-plugins-base"},
    {"videoflip", "gstreamer1.0-plugins-good"},
    {"tee", "libgstreamer1.0-0"},
    {"queue", "libgstreamer1.0-0"},
    {"videocrop", "gstreamer1.0-plugins-good"},
    {"videoconvertscale", "gstreamer1.0-plugins-base"},
    {"capsfilter", "libgstreamer1.0-0"},
    {"overlaycomposition", "gstreamer1.0-plugins-base"},
    {"ximagesink", "gstreamer1.0-x"},
    {"volume", "gstreamer1.0-plugins-base"},
    {"audioconvert", "gstreamer1.0-plugins-base"},
    {"audioresample", "gstreamer1.0-plugins-base"},
    {"autoaudiosink", "gstreamer1.0-plugins-good"},
};

constexpr const char* kQuickTime = "video/quicktime";

// What `hardware_decoding` answers: written by the main loop's pump.
std::atomic<bool> decoding_in_hardware{false};

// What the streaming threads write and the main thread reads, under its mutex.
struct Feed {
  std::mutex mutex;
  GstElement* pipeline = nullptr;
  GstElement* video_in = nullptr;  // the turn in front of the tee
  GstElement* volume = nullptr;    // the sound chain's, once a sound stream showed up
  GstElement* audio_in = nullptr;  // the sound chain's first element
  std::optional<std::string> container;
  std::optional<bool> hardware;  // the video decoder's kind, once autoplugging chose one
  bool video_linked = false;
  bool sized = false;  // a picture reached the tee: `size` is the size as shown, turned
  VideoSize size;
  bool muted = true;
  double level = 1;
};

struct Message {
  PipelineId id;
  GstMessage* message;
};

// The queue between the buses and the main thread.
struct Inbox {
  std::mutex mutex;
  std::deque<Message> messages;
  EventLoop* loop = nullptr;
};

struct BusTag {
  Inbox* inbox;
  PipelineId id;
};

struct Pipe {
  std::unique_ptr<Feed> feed;
  std::unique_ptr<BusTag> tag;
  GstElement* pipeline = nullptr;
  GstElement* tee = nullptr;
  gulong hold = 0;  // holds the video at the tee until the first window
  std::optional<std::string> error;
  bool loop_armed = false;
  bool loop_refused = false;
  bool released = false;
  bool parked = false;
  bool restart = false;   // a branch left while the stream was held: it needs a flush to go on
  bool wrap_due = false;  // the loop ended its round while paused: the next round starts at play
  bool preroll_hidden = false;  // rebuilt: the sinks skip the preroll until it plays again
  double rate = 1;
  int buffering = 100;
  VideoSize last_size;
};

// What a branch's overlay element draws on each picture; set on the main thread, read on the
// streaming thread.
struct Drawn {
  std::mutex mutex;
  GstVideoOverlayComposition* composition = nullptr;

  void set(GstVideoOverlayComposition* fresh) {
    std::lock_guard lock(mutex);
    if (composition) gst_video_overlay_composition_unref(composition);
    composition = fresh;
  }
  ~Drawn() { set(nullptr); }
};

GstVideoOverlayComposition* on_draw(GstElement*, GstSample*, gpointer data) {
  auto* drawn = static_cast<Drawn*>(data);
  std::lock_guard lock(drawn->mutex);
  return drawn->composition ? gst_video_overlay_composition_ref(drawn->composition) : nullptr;
}

struct Sink {
  PipelineId pipeline = 0;
  GstElement* queue = nullptr;
  GstElement* crop = nullptr;
  GstElement* convert = nullptr;
  GstElement* filter = nullptr;
  GstElement* overlay = nullptr;
  GstElement* sink = nullptr;
  GstPad* tee_pad = nullptr;
  std::unique_ptr<std::atomic<std::uint64_t>> frames;
  std::unique_ptr<Drawn> drawn;
  ::Window view = 0, video = 0, freeze = 0;
  int view_width = 1, view_height = 1;
  int video_x = 0, video_y = 0;  // where the video child lies in the view
  bool video_covers_view = false;
  std::shared_ptr<const Picture> frozen;
  Fit frozen_fit = Fit::Fill;
  std::shared_ptr<const OverlayImage> shown_overlay;
};

GstBusSyncReply on_bus(GstBus*, GstMessage* message, gpointer data) {
  auto* tag = static_cast<BusTag*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_SEGMENT_DONE:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_BUFFERING:
    case GST_MESSAGE_STATE_CHANGED: {
      {
        std::lock_guard lock(tag->inbox->mutex);
        tag->inbox->messages.push_back({tag->id, gst_message_ref(message)});
      }
      tag->inbox->loop->wake();
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;  // nobody pops the bus
}

// The decoder that autoplugging added, deep inside `uridecodebin`.
void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  const std::string_view kind = klass ? klass : "";
  if (kind.find("Decoder") == kind.npos || kind.find("Video") == kind.npos) return;
  auto* feed = static_cast<Feed*>(data);
  std::lock_guard lock(feed->mutex);
  feed->hardware = is_hardware_decoder(GST_OBJECT_NAME(factory), kind);
}

gboolean on_autoplug_continue(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  std::lock_guard lock(feed->mutex);
  if (!feed->container) {
    // The first caps are what type finding made of the whole file: the container.
    feed->container = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    return *feed->container == kQuickTime;
  }
  return *feed->container == kQuickTime;
}

bool link_free(GstPad* pad, GstElement* into) {
  GstPad* target = gst_element_get_static_pad(into, "sink");
  const bool linked = !gst_pad_is_linked(target) && gst_pad_link(pad, target) == GST_PAD_LINK_OK;
  gst_object_unref(target);
  return linked;
}

void on_pad_added(GstElement*, GstPad* pad, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string name = gst_structure_get_name(s);
  std::lock_guard lock(feed->mutex);
  if (name.rfind("video/x-raw", 0) == 0) {
    if (link_free(pad, feed->video_in)) feed->video_linked = true;
  } else if (name.rfind("audio/x-raw", 0) == 0) {
    if (feed->audio_in == nullptr) {
      // Sound is always linked: an unlinked sound stream breaks rate changes.
      GstElement* queue = gst_element_factory_make("queue", nullptr);
      GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
      GstElement* resample = gst_element_factory_make("audioresample", nullptr);
      GstElement* volume = gst_element_factory_make("volume", nullptr);
      GstElement* out = gst_element_factory_make("autoaudiosink", nullptr);
      g_object_set(volume, "mute", feed->muted ? TRUE : FALSE, "volume", feed->level, nullptr);
      gst_bin_add_many(GST_BIN(feed->pipeline), queue, convert, resample, volume, out, nullptr);
      gst_element_link_many(queue, convert, resample, volume, out, nullptr);
      for (GstElement* e : {out, volume, resample, convert, queue})
        gst_element_sync_state_with_parent(e);
      feed->audio_in = queue;
      feed->volume = volume;
    }
    link_free(pad, feed->audio_in);
  }
  gst_caps_unref(caps);
}

// The first picture waits at the tee for the first window. Its caps give the size as shown: the
// turn before the tee has settled by then (the orientation comes with the stream's tags).
GstPadProbeReturn hold_buffers(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  int width = 0, height = 0;
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    gst_caps_unref(caps);
  }
  std::lock_guard lock(feed->mutex);
  feed->size = {static_cast<double>(width), static_cast<double>(height)};
  feed->sized = true;
  return GST_PAD_PROBE_OK;
}

// How the turn in front of the tee learns the stream's orientation: from its image-orientation
// tag, or, when the stream carried none, from the display matrix as FFmpeg reads it (the demuxer
// tags plain quarter turns only, not a matrix that also scales).
struct Orientation {
  std::string path;
  GstElement* flip = nullptr;
  bool tagged = false;
};

GstVideoOrientationMethod method_of(int clockwise) {
  switch (clockwise) {
    case 90:
      return GST_VIDEO_ORIENTATION_90R;
    case 180:
      return GST_VIDEO_ORIENTATION_180;
    case 270:
      return GST_VIDEO_ORIENTATION_90L;
    default:
      return GST_VIDEO_ORIENTATION_AUTO;
  }
}

// On the turn's input, in the streaming thread: the tags come before the first picture.
GstPadProbeReturn orient(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* orientation = static_cast<Orientation*>(data);
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
      GstTagList* tags = nullptr;
      gst_event_parse_tag(event, &tags);
      gchar* value = nullptr;
      if (gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &value)) {
        orientation->tagged = true;
        g_free(value);
      }
    }
    return GST_PAD_PROBE_OK;
  }
  if (!orientation->tagged) {
    const int turn = ffmpeg::header_upright_turn(orientation->path);
    if (turn != 0) g_object_set(orientation->flip, "video-direction", method_of(turn), nullptr);
  }
  // Once: a direction set here stays, and a tagged stream tags again after a rebuild.
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn count_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

std::string error_text(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error ? error->message : "unknown GStreamer error";
  if (error) g_error_free(error);
  return text;
}

GstStateChangeReturn state_now(GstElement* pipeline, GstState* current, GstState* pending) {
  return gst_element_get_state(pipeline, current, pending, 0);
}

bool segment_seek(GstElement* pipeline, double rate, double from, GstSeekFlags extra) {
  const auto start = static_cast<gint64>(std::max(0.0, from) * GST_SECOND);
  return gst_element_seek(
      pipeline, rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_SEGMENT | extra),
      GST_SEEK_TYPE_SET, start, GST_SEEK_TYPE_SET, static_cast<gint64>(GST_CLOCK_TIME_NONE));
}

// A flushing segment seek; it starts a round of the loop of its own, so a round due is settled.
// The sinks never hold the pipeline's state, so a flush would not restart its clock: while
// playing it is paused around the seek, and the clock starts afresh.
bool flush_seek(Pipe& pipe, double rate, double from, GstSeekFlags extra) {
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  state_now(pipe.pipeline, &current, &pending);
  const bool playing = current == GST_STATE_PLAYING || pending == GST_STATE_PLAYING;
  if (playing) gst_element_set_state(pipe.pipeline, GST_STATE_PAUSED);
  const bool done = segment_seek(pipe.pipeline, rate, from,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | extra));
  if (playing) gst_element_set_state(pipe.pipeline, GST_STATE_PLAYING);
  pipe.wrap_due = false;
  return done;
}

// Where a picture of `source` lands inside `frame` by `fit`; the whole frame when its size is
// not known.
Rect place(const VideoSize& source, const Rect& frame, Fit fit) {
  if (source.width <= 0 || source.height <= 0) return frame;
  const auto whole = [](double v) { return static_cast<int>(std::lround(v)); };
  const Placement at = still_layout(fit, {whole(source.width), whole(source.height)},
                                    {whole(frame.width), whole(frame.height)});
  return {frame.x + at.x, frame.y + at.y, at.width, at.height};
}

// Scales `frame` by nearest neighbour into `out` (rows `out_width * 4` apart) at `at`, cut to
// the output.
void draw_scaled(const Picture& frame, const Rect& at, std::vector<std::uint8_t>& out,
                 int out_width, int out_height) {
  if (frame.width <= 0 || frame.height <= 0 || at.width <= 0 || at.height <= 0) return;
  const int x0 = std::max(0, static_cast<int>(std::floor(at.x)));
  const int y0 = std::max(0, static_cast<int>(std::floor(at.y)));
  const int x1 = std::min(out_width, static_cast<int>(std::ceil(at.x + at.width)));
  const int y1 = std::min(out_height, static_cast<int>(std::ceil(at.y + at.height)));
  for (int y = y0; y < y1; ++y) {
    const int sy = std::clamp(static_cast<int>((y + 0.5 - at.y) * frame.height / at.height), 0,
                              frame.height - 1);
    for (int x = x0; x < x1; ++x) {
      const int sx = std::clamp(static_cast<int>((x + 0.5 - at.x) * frame.width / at.width), 0,
                                frame.width - 1);
      std::memcpy(&out[(static_cast<std::size_t>(y) * out_width + x) * 4],
                  &frame.pixels[static_cast<std::size_t>(sy) * frame.stride + sx * 4], 4);
    }
  }
}

// Blends the premultiplied `overlay` over `out` (rows `out_width * 4` apart).
void blend(const OverlayImage& overlay, std::vector<std::uint8_t>& out, int out_width,
           int out_height) {
  const Picture& p = overlay.picture;
  for (int y = std::max(0, -overlay.y); y < p.height && overlay.y + y < out_height; ++y) {
    for (int x = std::max(0, -overlay.x); x < p.width && overlay.x + x < out_width; ++x) {
      const std::uint8_t* src = &p.pixels[static_cast<std::size_t>(y) * p.stride + x * 4];
      std::uint8_t* dst =
          &out[(static_cast<std::size_t>(overlay.y + y) * out_width + overlay.x + x) * 4];
      const int keep = 255 - src[3];
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>(src[c] + dst[c] * keep / 255);
    }
  }
}

// The overlay as a composition for a picture whose top-left corner lies at (dx, dy) of the view.
GstVideoOverlayComposition* composition_of(const OverlayImage& overlay, int dx, int dy) {
  const Picture& p = overlay.picture;
  if (p.width <= 0 || p.height <= 0) return nullptr;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, p.pixels.size(), nullptr);
  gst_buffer_fill(buffer, 0, p.pixels.data(), p.pixels.size());
  gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
  gint strides[GST_VIDEO_MAX_PLANES] = {p.stride};
  gst_buffer_add_video_meta_full(
      buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
      static_cast<guint>(p.width), static_cast<guint>(p.height), 1, offsets, strides);
  GstVideoOverlayRectangle* rectangle = gst_video_overlay_rectangle_new_raw(
      buffer, overlay.x - dx, overlay.y - dy, static_cast<guint>(p.width),
      static_cast<guint>(p.height), GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
  gst_buffer_unref(buffer);
  GstVideoOverlayComposition* composition = gst_video_overlay_composition_new(rectangle);
  gst_video_overlay_rectangle_unref(rectangle);
  return composition;
}

}  // namespace

// "GStreamer element {name} is missing (install {package})" for the first element the pipelines
// need that is not registered; none when all are.
static std::optional<std::string> missing_element() {
  for (const auto& [name, package] : kElements) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr)
      return fmt::format("GStreamer element {} is missing (install {})", name, package);
    gst_object_unref(factory);
  }
  return std::nullopt;
}

struct GstPlayback::Impl {
  linux_x11::X11Backend* backend = nullptr;
  Display* display = nullptr;  // the backend's
  Inbox inbox;
  std::map<PipelineId, Pipe> pipes;
  std::map<SinkId, Sink> sinks;
  std::uint64_t next_id = 1;
  std::optional<std::optional<std::string>> checked;  // the start-up check, once

  Pipe* find(PipelineId id) {
    const auto found = pipes.find(id);
    return found == pipes.end() ? nullptr : &found->second;
  }

  void handle(Pipe& pipe, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
        if (!pipe.error) pipe.error = error_text(message);
        break;
      case GST_MESSAGE_SEGMENT_DONE:
        // The next round of the loop, without a flush: no gap at the wrap. Not while paused: the
        // demuxer may still be pushing the round's end, holding its stream lock, into a queue
        // that only playing sinks drain, and a seek without a flush waits for that lock.
        if (GST_STATE_TARGET(pipe.pipeline) == GST_STATE_PLAYING)
          segment_seek(pipe.pipeline, pipe.rate, 0, GST_SEEK_FLAG_NONE);
        else
          pipe.wrap_due = true;
        break;
      case GST_MESSAGE_EOS:
        if (pipe.loop_armed) flush_seek(pipe, pipe.rate, 0, GST_SEEK_FLAG_NONE);
        break;
      case GST_MESSAGE_BUFFERING:
        gst_message_parse_buffering(message, &pipe.buffering);
        break;
      default:
        break;
    }
  }

  // Puts the sink's freeze picture, with the overlay over it, into the freeze child; unmaps the
  // child when there is none.
  void show_freeze(Sink& sink) {
    if (!sink.frozen) {
      XUnmapWindow(display, sink.freeze);
      XFlush(display);
      return;
    }
    const int w = sink.view_width, h = sink.view_height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 0);
    const Picture& frame = *sink.frozen;
    draw_scaled(frame,
                place({static_cast<double>(frame.width), static_cast<double>(frame.height)},
                      {0, 0, static_cast<double>(w), static_cast<double>(h)}, sink.frozen_fit),
                pixels, w, h);
    if (sink.shown_overlay) blend(*sink.shown_overlay, pixels, w, h);
    XMoveResizeWindow(display, sink.freeze, 0, 0, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
    paint_background(sink.freeze, w, h, Picture{w, h, w * 4, std::move(pixels)}, 0, 0);
    XMapRaised(display, sink.freeze);
    XSync(display, False);
  }

  // What the view shows where the video does not reach (the bars, the screen around a centred
  // picture): black, with the overlay over it, so that the overlay covers the whole screen.
  void show_backdrop(Sink& sink) {
    if (const auto& overlay = sink.shown_overlay; overlay && !sink.video_covers_view) {
      paint_background(sink.view, sink.view_width, sink.view_height, overlay->picture, overlay->x,
                       overlay->y);
    } else {
      XSetWindowBackground(display, sink.view, BlackPixel(display, DefaultScreen(display)));
      XClearWindow(display, sink.view);
    }
    XFlush(display);
  }

  void set_coverage(Sink& sink, bool covered) {
    if (std::exchange(sink.video_covers_view, covered) != covered) show_backdrop(sink);
  }

  // Gives `window` a background of w × h: black, with `picture` at (x, y) over it (premultiplied
  // pixels over black are their own colours), and repaints it.
  void paint_background(::Window window, int w, int h, const Picture& picture, int x, int y) {
    const int screen = DefaultScreen(display);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
    const Pixmap pixmap =
        XCreatePixmap(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h), depth);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (picture.width > 0 && picture.height > 0) {
      // Only read: the image borrows the pixels and lets go of them before it is destroyed.
      XImage* image =
          XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0,
                       reinterpret_cast<char*>(const_cast<std::uint8_t*>(picture.pixels.data())),
                       static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
                       32, picture.stride);
      XPutImage(display, pixmap, gc, image, 0, 0, x, y, static_cast<unsigned>(picture.width),
                static_cast<unsigned>(picture.height));
      image->data = nullptr;
      XDestroyImage(image);
    }
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, window, pixmap);
    XFreePixmap(display, pixmap);  // the window keeps it as its background
    XClearWindow(display, window);
  }

  // Whether the sinks of pipeline `id` draw the picture a paused pipeline prerolls.
  void show_preroll(PipelineId id, bool shown) {
    for (auto& [sink_id, sink] : sinks) {
      (void)sink_id;
      if (sink.pipeline == id) g_object_set(sink.sink, "show-preroll-frame", shown, nullptr);
    }
  }

  // A paused pipeline sends its branches nothing until it plays, so a branch that joined or
  // changed its layout meanwhile would stay black or stale: a flush where the picture stands
  // prerolls that picture again, into every branch. Not while its decoder is released or a
  // rebuild waits for its seek: the kept frame is in front then.
  void repaint_paused(PipelineId id, Pipe& pipe) {
    if (pipe.released || pipe.preroll_hidden || pipe.hold != 0) return;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    state_now(pipe.pipeline, &current, &pending);
    const bool paused = pending == GST_STATE_VOID_PENDING ? current == GST_STATE_PAUSED
                                                          : pending == GST_STATE_PAUSED;
    if (!paused) return;
    const double at = shown_time(id);
    if (at >= 0 && flush_seek(pipe, pipe.rate, at, GST_SEEK_FLAG_ACCURATE))
      pipe.restart = false;  // the flush restarted the held stream already
  }

  // The stream time of the picture the first sink of pipeline `id` shows; -1 without one.
  double shown_time(PipelineId id) {
    for (const auto& [sink_id, sink] : sinks) {
      (void)sink_id;
      if (sink.pipeline != id) continue;
      GstSample* sample = nullptr;
      g_object_get(sink.sink, "last-sample", &sample, nullptr);
      if (sample == nullptr) return -1;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      const GstSegment* segment = gst_sample_get_segment(sample);
      const guint64 at =
          buffer && segment && GST_BUFFER_PTS_IS_VALID(buffer)
              ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
              : GST_CLOCK_TIME_NONE;
      gst_sample_unref(sample);
      return at == GST_CLOCK_TIME_NONE ? -1 : static_cast<double>(at) / GST_SECOND;
    }
    return -1;
  }

  void close_windows(Sink& sink) {
    backend->on_x_event(sink.video, Expose, {});
    XDestroyWindow(display, sink.freeze);
    XDestroyWindow(display, sink.video);
    XSync(display, False);
  }
};

GstPlayback::GstPlayback(linux_x11::X11Backend& backend) : impl_(std::make_unique<Impl>()) {
  impl_->backend = &backend;
  impl_->display = backend.display();
  impl_->inbox.loop = &backend;
}

GstPlayback::~GstPlayback() {
  for (auto& [id, sink] : impl_->sinks) {
    (void)id;
    impl_->backend->on_x_event(sink.video, Expose, {});
    gst_element_set_state(sink.sink, GST_STATE_NULL);
  }
  for (auto& [id, pipe] : impl_->pipes) {
    (void)id;
    gst_element_set_state(pipe.pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipe.pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipe.pipeline);
  }
  for (Message& m : impl_->inbox.messages) gst_message_unref(m.message);
}

Result<PipelineId> GstPlayback::open(const std::string& path) {
  if (!impl_->checked) {
    // After XInitThreads (the process start), on the main thread, once: the first video shown.
    gst_init(nullptr, nullptr);
    impl_->checked = missing_element();
  }
  if (*impl_->checked) return Err(**impl_->checked);
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (uri == nullptr) {
    std::string text = error ? error->message : "not a file name";
    if (error) g_error_free(error);
    return Err(text);
  }
  const PipelineId id = impl_->next_id++;
  Pipe& pipe = impl_->pipes[id];
  pipe.feed = std::make_unique<Feed>();
  pipe.tag = std::make_unique<BusTag>(BusTag{&impl_->inbox, id});
  pipe.pipeline = gst_pipeline_new(nullptr);
  GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
  // Turned upright once, before the tee: every window, and the sizes that lay them out, see the
  // picture as the stream means it to stand.
  GstElement* flip = gst_element_factory_make("videoflip", nullptr);
  pipe.tee = gst_element_factory_make("tee", nullptr);
  g_object_set(decode, "uri", uri, nullptr);
  g_free(uri);
  g_object_set(flip, "video-direction", GST_VIDEO_ORIENTATION_AUTO, nullptr);
  g_object_set(pipe.tee, "allow-not-linked", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(pipe.pipeline), decode, flip, pipe.tee, nullptr);
  gst_element_link(flip, pipe.tee);
  Feed& feed = *pipe.feed;
  feed.pipeline = pipe.pipeline;
  feed.video_in = flip;
  g_signal_connect(decode, "autoplug-continue", G_CALLBACK(on_autoplug_continue), &feed);
  g_signal_connect(decode, "pad-added", G_CALLBACK(on_pad_added), &feed);
  g_signal_connect(pipe.pipeline, "deep-element-added", G_CALLBACK(on_element_added), &feed);
  GstPad* flip_in = gst_element_get_static_pad(flip, "sink");
  gst_pad_add_probe(
      flip_in,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
      orient, new Orientation{path, flip},
      [](gpointer data) { delete static_cast<Orientation*>(data); });
  gst_object_unref(flip_in);
  GstPad* tee_in = gst_element_get_static_pad(pipe.tee, "sink");
  pipe.hold = gst_pad_add_probe(
      tee_in, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
      hold_buffers, &feed, nullptr);
  gst_object_unref(tee_in);
  GstBus* bus = gst_element_get_bus(pipe.pipeline);
  gst_bus_set_sync_handler(bus, on_bus, pipe.tag.get(), nullptr);
  gst_object_unref(bus);
  gst_element_set_state(pipe.pipeline, GST_STATE_PAUSED);
  return id;
}

StageStatus GstPlayback::item_status(PipelineId id) {
  pump();
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return {StageStatus::State::Failed, "no such pipeline"};
  {
    std::lock_guard lock(pipe->feed->mutex);
    if (pipe->feed->container && *pipe->feed->container != kQuickTime)
      return {StageStatus::State::Failed, "unsupported container " + *pipe->feed->container};
  }
  if (pipe->error) return {StageStatus::State::Failed, *pipe->error};
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  const GstStateChangeReturn now = state_now(pipe->pipeline, &current, &pending);
  if (now == GST_STATE_CHANGE_ASYNC) return {};
  if (now == GST_STATE_CHANGE_FAILURE)
    return {StageStatus::State::Failed, "the video pipeline could not start"};
  if (current < GST_STATE_PAUSED) return {};
  std::lock_guard lock(pipe->feed->mutex);
  if (!pipe->feed->video_linked) return {StageStatus::State::Failed, "no video track"};
  if (!pipe->feed->sized) return {};  // the first picture is on its way to the tee
  pipe->last_size = pipe->feed->size;
  return {StageStatus::State::Ready, {}};
}

std::optional<VideoSize> GstPlayback::presentation_size(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr || pipe->released) return std::nullopt;
  std::lock_guard lock(pipe->feed->mutex);
  if (!pipe->feed->video_linked || !pipe->feed->sized) return std::nullopt;
  return pipe->feed->size;
}

StartTimes GstPlayback::start(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return {};
  StartTimes times;
  auto t = Clock::now();
  gst_element_set_state(pipe->pipeline, GST_STATE_PLAYING);
  times.player_ms = ms_since(t);
  t = Clock::now();
  pipe->loop_refused = !flush_seek(*pipe, pipe->rate, 0, GST_SEEK_FLAG_NONE);
  pipe->loop_armed = !pipe->loop_refused;
  times.looper_ms = ms_since(t);
  return times;
}

StageStatus GstPlayback::looper_status(PipelineId id) {
  pump();
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return {StageStatus::State::Failed, "no such pipeline"};
  if (pipe->error) return {StageStatus::State::Failed, *pipe->error};
  if (pipe->loop_refused) return {StageStatus::State::Failed, "the loop seek was refused"};
  if (!pipe->loop_armed) return {};
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  if (state_now(pipe->pipeline, &current, &pending) == GST_STATE_CHANGE_ASYNC) return {};
  return {StageStatus::State::Ready, {}};
}

void GstPlayback::pause(PipelineId id) {
  if (Pipe* pipe = impl_->find(id)) gst_element_set_state(pipe->pipeline, GST_STATE_PAUSED);
}

void GstPlayback::play(PipelineId id, double rate) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return;
  if (std::exchange(pipe->restart, false)) {
    gint64 position = 0;
    gst_element_query_position(pipe->pipeline, GST_FORMAT_TIME, &position);
    flush_seek(*pipe, rate, static_cast<double>(position) / GST_SECOND, GST_SEEK_FLAG_ACCURATE);
    pipe->rate = rate;
  }
  if (std::exchange(pipe->preroll_hidden, false)) impl_->show_preroll(id, true);
  gst_element_set_state(pipe->pipeline, GST_STATE_PLAYING);
  // Once the sinks drain the stream again, the demuxer lets go of its lock and takes the seek.
  if (std::exchange(pipe->wrap_due, false))
    segment_seek(pipe->pipeline, pipe->rate, 0, GST_SEEK_FLAG_NONE);
  if (rate != pipe->rate) set_rate(id, rate);
}

double GstPlayback::set_rate(PipelineId id, double rate) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr || !(rate > 0)) return pipe ? pipe->rate : 0;
  // Every new window sets the speed; the same speed must not flush the others' pictures.
  if (rate == pipe->rate) return rate;
  // A flushing seek where the picture stands. An instant rate change is accepted too, but the
  // loop's next segment then runs on a clock that drops half the pictures as late.
  gint64 position = 0;
  gst_element_query_position(pipe->pipeline, GST_FORMAT_TIME, &position);
  if (!flush_seek(*pipe, rate, static_cast<double>(position) / GST_SECOND, GST_SEEK_FLAG_ACCURATE))
    return pipe->rate;
  pipe->rate = rate;  // the loop's next seeks carry it
  return rate;
}

int GstPlayback::time_control(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return 0;
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  state_now(pipe->pipeline, &current, &pending);
  if (current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING && pipe->buffering >= 100)
    return 2;
  if (current == GST_STATE_PLAYING || pending == GST_STATE_PLAYING) return 1;
  return 0;
}

double GstPlayback::current_time(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return 0;
  // The start of the picture on screen: the clock's position may already lie in the next one.
  if (const double shown = impl_->shown_time(id); shown >= 0) return shown;
  gint64 position = 0;
  if (!gst_element_query_position(pipe->pipeline, GST_FORMAT_TIME, &position)) return 0;
  return static_cast<double>(position) / GST_SECOND;
}

void GstPlayback::set_muted(PipelineId id, bool muted) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return;
  std::lock_guard lock(pipe->feed->mutex);
  pipe->feed->muted = muted;
  if (pipe->feed->volume) g_object_set(pipe->feed->volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void GstPlayback::set_volume(PipelineId id, double volume) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return;
  std::lock_guard lock(pipe->feed->mutex);
  pipe->feed->level = volume;
  if (pipe->feed->volume) g_object_set(pipe->feed->volume, "volume", volume, nullptr);
}

void GstPlayback::release_decoder(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return;
  gst_element_set_state(pipe->pipeline, GST_STATE_READY);
  pipe->released = true;
  pipe->parked = true;
  pipe->loop_armed = false;
  pipe->wrap_due = false;
  pipe->error.reset();
  std::lock_guard lock(pipe->feed->mutex);
  pipe->feed->video_linked = false;
  pipe->feed->hardware.reset();  // the rebuild plugs a decoder again
}

RebuildTimes GstPlayback::rebuild(PipelineId id) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return {};
  const auto t = Clock::now();
  // The freeze picture stays in front until the seek; the preroll would only flash.
  impl_->show_preroll(id, false);
  pipe->preroll_hidden = true;
  gst_element_set_state(pipe->pipeline, GST_STATE_PAUSED);
  const double item_ms = ms_since(t);
  pipe->released = false;
  pipe->loop_armed = true;
  pipe->loop_refused = false;
  return {item_ms, 0, std::exchange(pipe->parked, false)};
}

void GstPlayback::seek(PipelineId id, double seconds, bool exact) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return;
  const auto how =
      exact ? GST_SEEK_FLAG_ACCURATE
            : static_cast<GstSeekFlags>(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST);
  flush_seek(*pipe, pipe->rate, seconds, how);
}

void GstPlayback::close(PipelineId id) {
  const auto found = impl_->pipes.find(id);
  if (found == impl_->pipes.end()) return;
  Pipe& pipe = found->second;
  gst_element_set_state(pipe.pipeline, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipe.pipeline);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipe.pipeline);
  impl_->pipes.erase(found);  // its queued messages find no pipeline and are dropped
}

SinkId GstPlayback::attach(PipelineId id, ViewId view) {
  Pipe* pipe = impl_->find(id);
  if (pipe == nullptr) return 0;
  Display* display = impl_->display;
  const SinkId sink_id = impl_->next_id++;
  Sink& sink = impl_->sinks[sink_id];
  sink.pipeline = id;
  sink.view = static_cast<::Window>(view);

  // Bars and uncovered parts are black.
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 1, height = 1, border = 0, depth = 0;
  XGetGeometry(display, sink.view, &root, &x, &y, &width, &height, &border, &depth);
  sink.view_width = static_cast<int>(width);
  sink.view_height = static_cast<int>(height);
  const unsigned long black = BlackPixel(display, DefaultScreen(display));
  XSetWindowBackground(display, sink.view, black);
  XClearWindow(display, sink.view);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = black;
  attributes.event_mask = ExposureMask;
  sink.video = XCreateWindow(display, sink.view, 0, 0, width, height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  attributes.background_pixmap = None;
  sink.freeze = XCreateWindow(display, sink.view, 0, 0, width, height, 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWBackPixmap, &attributes);
  XMapWindow(display, sink.video);
  XSync(display, False);  // the sink draws into the child over a connection of its own

  sink.queue = gst_element_factory_make("queue", nullptr);
  // Never leaky: a leaky queue lets the decoder race ahead and nothing shows.
  g_object_set(sink.queue, "max-size-buffers", 3u, "max-size-time", guint64{0}, "max-size-bytes",
               0u, nullptr);
  sink.crop = gst_element_factory_make("videocrop", nullptr);
  sink.convert = gst_element_factory_make("videoconvertscale", nullptr);
  g_object_set(sink.convert, "add-borders", FALSE, nullptr);
  sink.filter = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                          static_cast<int>(width), "height", G_TYPE_INT, static_cast<int>(height),
                          "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(sink.filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  sink.overlay = gst_element_factory_make("overlaycomposition", nullptr);
  sink.drawn = std::make_unique<Drawn>();
  g_signal_connect(sink.overlay, "draw", G_CALLBACK(on_draw), sink.drawn.get());
  sink.sink = gst_element_factory_make("ximagesink", nullptr);
  g_object_set(sink.sink, "handle-events", FALSE, "async", FALSE, nullptr);
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink.sink), sink.video);
  // Drawn again at each exposure: X keeps no picture of the child while it is off screen.
  impl_->backend->on_x_event(sink.video, Expose, [element = sink.sink](const XEvent& event) {
    if (event.xexpose.count == 0) gst_video_overlay_expose(GST_VIDEO_OVERLAY(element));
  });
  sink.frames = std::make_unique<std::atomic<std::uint64_t>>(0);
  GstPad* sink_in = gst_element_get_static_pad(sink.sink, "sink");
  gst_pad_add_probe(sink_in, GST_PAD_PROBE_TYPE_BUFFER, count_buffer, sink.frames.get(), nullptr);
  gst_object_unref(sink_in);

  gst_bin_add_many(GST_BIN(pipe->pipeline), sink.queue, sink.crop, sink.convert, sink.filter,
                   sink.overlay, sink.sink, nullptr);
  gst_element_link_many(sink.queue, sink.crop, sink.convert, sink.filter, sink.overlay, sink.sink,
                        nullptr);
  for (GstElement* e : {sink.sink, sink.overlay, sink.filter, sink.convert, sink.crop, sink.queue})
    gst_element_sync_state_with_parent(e);
  // Linked last, so that the first buffer finds the branch ready.
  sink.tee_pad = gst_element_request_pad_simple(pipe->tee, "src_%u");
  GstPad* queue_in = gst_element_get_static_pad(sink.queue, "sink");
  gst_pad_link(sink.tee_pad, queue_in);
  gst_object_unref(queue_in);
  if (pipe->hold != 0) {
    // The first window paces the pipeline from now on; without one the decoder would race.
    GstPad* tee_in = gst_element_get_static_pad(pipe->tee, "sink");
    gst_pad_remove_probe(tee_in, std::exchange(pipe->hold, 0));
    gst_object_unref(tee_in);
  }
  return sink_id;
}

void GstPlayback::detach(SinkId sink_id) {
  const auto found = impl_->sinks.find(sink_id);
  if (found == impl_->sinks.end()) return;
  Sink& sink = found->second;
  if (Pipe* pipe = impl_->find(sink.pipeline)) {
    // Unlinked when no buffer is passing, so the branch leaves mid-stream without a hitch.
    auto unlinked = std::make_shared<std::promise<void>>();
    auto done = unlinked->get_future();
    auto* keep = new std::shared_ptr<std::promise<void>>(unlinked);
    gst_pad_add_probe(
        sink.tee_pad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
          GstPad* peer = gst_pad_get_peer(pad);
          if (peer) {
            gst_pad_unlink(pad, peer);
            gst_object_unref(peer);
          }
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          return GST_PAD_PROBE_REMOVE;
        },
        keep,
        [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
    // A held stream (paused) never gets idle; the branch then goes anyway and the stream
    // restarts with a flush at the next play.
    if (done.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready)
      pipe->restart = true;
    for (GstElement* e :
         {sink.sink, sink.overlay, sink.filter, sink.convert, sink.crop, sink.queue}) {
      gst_element_set_state(e, GST_STATE_NULL);
      gst_bin_remove(GST_BIN(pipe->pipeline), e);
    }
    gst_element_release_request_pad(pipe->tee, sink.tee_pad);
  }
  gst_object_unref(sink.tee_pad);
  impl_->close_windows(sink);
  impl_->sinks.erase(found);
}

std::uint64_t GstPlayback::frames_shown(SinkId sink) {
  const auto found = impl_->sinks.find(sink);
  return found == impl_->sinks.end() ? 0 : found->second.frames->load();
}

void GstPlayback::set_layout(SinkId sink_id, const Rect& frame, Fit fit) {
  const auto found = impl_->sinks.find(sink_id);
  if (found == impl_->sinks.end()) return;
  Sink& sink = found->second;
  Pipe* pipe = impl_->find(sink.pipeline);
  VideoSize source = pipe ? pipe->last_size : VideoSize{};
  if (pipe && source.width <= 0) {
    std::lock_guard lock(pipe->feed->mutex);
    source = pipe->feed->size;
  }
  const Rect shown = place(source, frame, fit);
  // The part of the picture that is visible: inside the frame and inside the view.
  const double left = std::max({shown.x, frame.x, 0.0});
  const double top = std::max({shown.y, frame.y, 0.0});
  const double right = std::min(
      {shown.x + shown.width, frame.x + frame.width, static_cast<double>(sink.view_width)});
  const double bottom = std::min(
      {shown.y + shown.height, frame.y + frame.height, static_cast<double>(sink.view_height)});
  Display* display = impl_->display;
  const int w = static_cast<int>(std::lround(right - left));
  const int h = static_cast<int>(std::lround(bottom - top));
  if (w <= 0 || h <= 0 || shown.width <= 0 || shown.height <= 0) {
    XUnmapWindow(display, sink.video);
    impl_->set_coverage(sink, false);
    XFlush(display);
    return;
  }
  if (source.width > 0 && source.height > 0) {
    // Only what shows is scaled: the branch crops the source to the visible part first.
    const double kx = source.width / shown.width, ky = source.height / shown.height;
    const auto px = [](double v) { return std::max(0, static_cast<int>(std::lround(v))); };
    g_object_set(sink.crop, "left", px((left - shown.x) * kx), "right",
                 px((shown.x + shown.width - right) * kx), "top", px((top - shown.y) * ky),
                 "bottom", px((shown.y + shown.height - bottom) * ky), nullptr);
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                      G_TYPE_INT, w, "height", G_TYPE_INT, h, "pixel-aspect-ratio",
                                      GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(sink.filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  sink.video_x = static_cast<int>(std::lround(left));
  sink.video_y = static_cast<int>(std::lround(top));
  if (sink.shown_overlay)
    sink.drawn->set(composition_of(*sink.shown_overlay, sink.video_x, sink.video_y));
  XMoveResizeWindow(display, sink.video, sink.video_x, sink.video_y, static_cast<unsigned>(w),
                    static_cast<unsigned>(h));
  XMapWindow(display, sink.video);
  // Behind a video that covers the view the backdrop is never seen: it is not painted then.
  impl_->set_coverage(sink, sink.video_x <= 0 && sink.video_y <= 0 &&
                                sink.video_x + w >= sink.view_width &&
                                sink.video_y + h >= sink.view_height);
  XSync(display, False);
  // The sink reads the child's new size only when told; it would centre on the old one.
  gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink.sink));
  if (pipe) impl_->repaint_paused(sink.pipeline, *pipe);
}

void GstPlayback::set_freeze(SinkId sink_id, std::shared_ptr<const Picture> frame, Fit fit) {
  const auto found = impl_->sinks.find(sink_id);
  if (found == impl_->sinks.end()) return;
  Sink& sink = found->second;
  sink.frozen = std::move(frame);
  sink.frozen_fit = fit;
  impl_->show_freeze(sink);
}

void GstPlayback::set_overlay(SinkId sink_id, std::shared_ptr<const OverlayImage> overlay) {
  const auto found = impl_->sinks.find(sink_id);
  if (found == impl_->sinks.end()) return;
  Sink& sink = found->second;
  sink.shown_overlay = std::move(overlay);
  sink.drawn->set(sink.shown_overlay
                      ? composition_of(*sink.shown_overlay, sink.video_x, sink.video_y)
                      : nullptr);
  impl_->show_backdrop(sink);
  if (sink.frozen) impl_->show_freeze(sink);
}

void GstPlayback::pump() {
  std::deque<Message> messages;
  {
    std::lock_guard lock(impl_->inbox.mutex);
    messages.swap(impl_->inbox.messages);
  }
  for (Message& m : messages) {
    if (Pipe* pipe = impl_->find(m.id)) impl_->handle(*pipe, m.message);
    gst_message_unref(m.message);
  }
  bool any = false, all = true;
  for (auto& [id, pipe] : impl_->pipes) {
    std::lock_guard lock(pipe.feed->mutex);
    if (!pipe.feed->hardware) continue;
    any = true;
    all = all && *pipe.feed->hardware;
  }
  decoding_in_hardware.store(any && all, std::memory_order_relaxed);
}

bool is_hardware_decoder(std::string_view factory, std::string_view klass) {
  if (klass.find("Hardware") != klass.npos) return true;
  // Older hardware decoders that do not say so in their class.
  for (std::string_view prefix : {"vaapi", "v4l2", "nv"})
    if (factory.substr(0, prefix.size()) == prefix) return true;
  return false;
}

bool hardware_decoding() { return decoding_in_hardware.load(std::memory_order_relaxed); }

}  // namespace os::linux_gst
