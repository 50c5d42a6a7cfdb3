// The fake libmpv's scripting, reached through the loader as the engine's tests reach it.
#include <gtest/gtest.h>
#include <mpv/render_gl.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/mpv_loader/fake/fake_mpv_control.h"
#include "engine/mpv_loader/mpv_loader.h"

namespace {

using namespace std::chrono_literals;

int set_option(mpv_handle* mpv, const char* name, const char* value) {
  // A string option takes the address of the char pointer, so the parameter's own address is
  // passed.
  return mpv_set_option(mpv, name, MPV_FORMAT_STRING, &value);
}

int loadfile(mpv_handle* mpv, const char* path) {
  const char* args[] = {"loadfile", path, nullptr};
  return mpv_command(mpv, args);
}

TEST(FakeMpv, TheLoaderFindsTheFakeBesideTheTestBinary) {
  // Loading a script aborts the process when the fake is not the library in use, so reaching the
  // next line already shows that it was found.
  fake_mpv::load_script({});
  EXPECT_EQ(kestara_mpv_available(), 1);
  EXPECT_STREQ(kestara_mpv_unavailable_reason(), "");
}

TEST(FakeMpv, ScriptedVersionOptionsAndInitialize) {
  FakeMpvScript script;
  script.client_api_version = 65536;
  // The refusal codes are returned as given, whether named or a bare number such as -12.
  script.refused_options = {{"profile", MPV_ERROR_OPTION_ERROR}, {"vo", -12}};
  script.initialize_result = MPV_ERROR_INVALID_PARAMETER;
  // Also empties the log, so the list expected at the end starts with the version call.
  fake_mpv::load_script(script);

  EXPECT_EQ(mpv_client_api_version(), 65536u);
  mpv_handle* mpv = mpv_create();
  ASSERT_NE(mpv, nullptr);
  EXPECT_EQ(set_option(mpv, "profile", "fast"), MPV_ERROR_OPTION_ERROR);
  EXPECT_EQ(set_option(mpv, "vo", "libmpv"), -12);
  EXPECT_EQ(set_option(mpv, "loop-file", "inf"), 0);
  EXPECT_EQ(mpv_initialize(mpv), MPV_ERROR_INVALID_PARAMETER);
  mpv_terminate_destroy(mpv);

  // The refused profile and vo options are in the log as well, since a call is logged before it is
  // judged.
  EXPECT_EQ(fake_mpv::call_names(),
            (std::vector<std::string>{"mpv_client_api_version", "mpv_create",
                                      "mpv_set_option profile=fast", "mpv_set_option vo=libmpv",
                                      "mpv_set_option loop-file=inf", "mpv_initialize",
                                      "mpv_terminate_destroy"}));
}

TEST(FakeMpv, ErrorTexts) {
  EXPECT_STREQ(mpv_error_string(-7), "error setting option");
  EXPECT_STREQ(mpv_error_string(-13), "loading failed");
  EXPECT_STREQ(mpv_error_string(-17), "unrecognized file format");
}

TEST(FakeMpv, EventsAfterLoadfile) {
  struct Case {
    FakeMpvScript::AfterLoad after;
    mpv_event_id expected;
  };
  // In each case the start event comes first, then the expected one, and after that the queue is
  // empty.
  for (Case c : {Case{FakeMpvScript::AfterLoad::FileLoaded, MPV_EVENT_FILE_LOADED},
                 Case{FakeMpvScript::AfterLoad::EndFile, MPV_EVENT_END_FILE},
                 Case{FakeMpvScript::AfterLoad::Nothing, MPV_EVENT_NONE}}) {
    FakeMpvScript script;
    script.after_load = c.after;
    script.end_file_reason = MPV_END_FILE_REASON_ERROR;
    script.end_file_error = MPV_ERROR_UNKNOWN_FORMAT;
    fake_mpv::load_script(script);
    mpv_handle* mpv = mpv_create();
    ASSERT_EQ(loadfile(mpv, "/media/a.webm"), 0);
    EXPECT_EQ(mpv_wait_event(mpv, 0)->event_id, MPV_EVENT_START_FILE);
    // loadfile has already queued its events, so only the Nothing case waits out the 0.05 seconds
    // before it gets the none event.
    mpv_event* event = mpv_wait_event(mpv, 0.05);
    EXPECT_EQ(event->event_id, c.expected);
    if (c.expected == MPV_EVENT_END_FILE) {
      // The data points into the handle, and the event itself is overwritten by the next wait, so
      // both are read here, before the next wait and before the handle is destroyed.
      auto* end = static_cast<mpv_event_end_file*>(event->data);
      EXPECT_EQ(end->reason, MPV_END_FILE_REASON_ERROR);
      EXPECT_EQ(end->error, MPV_ERROR_UNKNOWN_FORMAT);
    }
    EXPECT_EQ(mpv_wait_event(mpv, 0)->event_id, MPV_EVENT_NONE);
    mpv_destroy(mpv);
  }

  // A refused loadfile returns its code and leaves the queue empty, without even a start event.
  FakeMpvScript refusing;
  refusing.loadfile_result = MPV_ERROR_LOADING_FAILED;
  fake_mpv::load_script(refusing);
  mpv_handle* mpv = mpv_create();
  EXPECT_EQ(loadfile(mpv, "/media/a.webm"), MPV_ERROR_LOADING_FAILED);
  EXPECT_EQ(mpv_wait_event(mpv, 0)->event_id, MPV_EVENT_NONE);
  mpv_destroy(mpv);
}

void count_update(void* data) { ++*static_cast<int*>(data); }

// A render context whose creation stalls until released, made on a named thread; then the
// scripted update flags, the frame parameters and the callback.
TEST(FakeMpv, RenderContextStallsUntilReleasedAndLogsTheThread) {
  FakeMpvScript script;
  script.render_context_stalls = true;
  script.update_flags = {MPV_RENDER_UPDATE_FRAME, 0};
  script.render_result = -1;
  fake_mpv::load_script(script);
  mpv_handle* mpv = mpv_create();

  // launch::async forces a separate thread. A deferred task would not run until get(), and
  // wait_for would report deferred instead of timeout.
  auto created = std::async(std::launch::async, [mpv] {
    // The name is set before the call, because the log records the name the thread has at that
    // moment.
    pthread_setname_np(pthread_self(), "fake-render");
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context* context = nullptr;
    int result = mpv_render_context_create(&context, mpv, params);
    return std::pair(result, context);
  });
  // Still running after 200 ms means the creation is held at the gate; without the stall it would
  // have returned by then.
  EXPECT_EQ(created.wait_for(200ms), std::future_status::timeout);
  fake_mpv::release_stall();
  // get() waits for the other thread to end, so from here on the context is used by this thread
  // alone.
  auto [result, context] = created.get();
  ASSERT_EQ(result, 0);

  int updates = 0;
  // The callback writes through this pointer, so updates must outlive the context's use; the
  // context is freed before the test ends.
  mpv_render_context_set_update_callback(context, count_update, &updates);
  fake_mpv::notify_update();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(mpv_render_context_update(context), MPV_RENDER_UPDATE_FRAME);
  mpv_opengl_fbo fbo{0, 320, 240, 0};
  int flip = 1;
  mpv_render_param frame[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                              {MPV_RENDER_PARAM_FLIP_Y, &flip},
                              {MPV_RENDER_PARAM_INVALID, nullptr}};
  EXPECT_EQ(mpv_render_context_render(context, frame), -1);
  // The script holds two flags: the first update took the frame flag, this one takes the scripted
  // 0, and the next gets 0 because none are left.
  EXPECT_EQ(mpv_render_context_update(context), 0u);
  EXPECT_EQ(mpv_render_context_update(context), 0u);
  mpv_render_context_free(context);
  mpv_destroy(mpv);

  std::vector<FakeMpvCall> calls = fake_mpv::calls();
  ASSERT_GE(calls.size(), 3u);
  // The log runs mpv_create (0), context creation (1), set callback (2), update (3), render (4).
  // The control functions, such as notify_update, add no entries. Entry 1 carries the name of the
  // thread that made the context.
  EXPECT_EQ(calls[1], (FakeMpvCall{"fake-render", "mpv_render_context_create opengl"}));
  EXPECT_EQ(calls[4].call, "mpv_render_context_render fbo=0 size=320x240 format=0 flip_y=1");
}

}  // namespace
