/*
 * Turns a PanelModel into a PanelTree: a flat list of boxes, labels, symbols and images, plus the
 * hit areas that carry actions. build_panel goes from top to bottom through Builder, with fixed
 * places for the upper cards and a running y from the timer down. The scene menu takes two steps,
 * scene_menu for the items and scene_menu_tree for their geometry. Order matters in both lists:
 * backgrounds are added before what lies on them, and hit_at lets the last matching area win. Text
 * sizes, pictures, the audio verdict and the clock come from the caller.
 */
#include "engine/panel/panel_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/fs/paths.h"
#include "common/text/utf8.h"
#include "common/version.h"

namespace panel {
namespace {

using namespace colors;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The last component without its last extension; a leading dot does not start one.
std::string file_stem(std::string_view path) {
  const auto name = paths::file_name(path);
  if (!name) return "";
  const auto dot = name->rfind('.');
  // "clip.final.mp4" gives "clip.final", while ".hidden" is kept whole because its only dot is at
  // position 0.
  return text::decode_lossy(dot == std::string_view::npos || dot == 0 ? *name
                                                                      : name->substr(0, dot));
}

// The named sizes are lower bounds: 2160 gives "4K", 1600 gives "1440p", and 720 falls through to
// "720p".
std::string resolution(std::int64_t height) {
  if (height >= 2160) return "4K";
  if (height >= 1440) return "1440p";
  if (height >= 1080) return "1080p";
  return fmt::format("{}p", height);
}

// The tree under construction, with the building blocks of every card and row.
class Builder {
 public:
  Builder(PanelTree& tree, TextMeasurer& measurer) : tree_(tree), measurer_(measurer) {}

  void box(Frame frame, Rgb color, double alpha, double radius) {
    Node node;
    node.kind = Node::Kind::Box;
    node.frame = frame;
    node.color = color;
    node.alpha = alpha;
    node.radius = radius;
    add(std::move(node));
  }

  // Caps the width only; the text itself is not shortened, so the label's frame is what limits it.
  // Callers pass 1e9 for no cap.
  TextSize fit(std::string_view text, double size, Weight weight, double max_w,
               bool tabular = false) {
    auto measured = measurer_.measure(text, size, weight, tabular);
    measured.w = std::min(measured.w, max_w);
    return measured;
  }

  // Returns the node's index, which build_panel keeps for labels whose text changes without a
  // rebuild.
  int label(std::string text, Frame frame, double size, Weight weight, Rgb color,
            bool tabular = false) {
    Node node;
    node.kind = Node::Kind::Label;
    node.frame = frame;
    node.color = color;
    node.text = std::move(text);
    node.size = size;
    node.weight = weight;
    node.tabular = tabular;
    return add(std::move(node));
  }

  void symbol(std::string name, Rgb color, double x, double y, double size, double alpha) {
    Node node;
    node.kind = Node::Kind::Symbol;
    node.frame = {x, y, size, size};
    node.color = color;
    node.alpha = alpha;
    // The symbol's name travels in the text field, so code that wants visible texts has to check
    // the node's kind, as label_texts does.
    node.text = std::move(name);
    node.size = size;
    add(std::move(node));
  }

  void image(std::shared_ptr<const RgbaImage> image, Frame frame, double radius) {
    Node node;
    node.kind = Node::Kind::Image;
    node.frame = frame;
    node.radius = radius;
    node.image = std::move(image);
    add(std::move(node));
  }

  void hit(Frame frame, Action action, std::optional<int> tag = std::nullopt,
           std::string tooltip = {}, char key = 0) {
    tree_.hits.push_back({frame, action, tag, std::move(tooltip), key});
  }

  void key_badge(std::string_view text, Rgb box_color, Rgb text_color, double right,
                 double centre) {
    // The badge grows leftwards from `right`: 7 points of padding on each side make it the text
    // width plus 14, and it is 20 high around `centre`.
    const auto size = fit(text, 11, Weight::Semibold, 1e9);
    const Frame outer{right - (size.w + 14), centre - 10, size.w + 14, 20};
    box(outer, box_color, 1, 6);
    label(std::string(text), {outer.x + 7, outer.y + (20 - size.h) / 2, size.w, size.h}, 11,
          Weight::Semibold, text_color);
  }

  struct Value {
    std::string text;
    Rgb color;
  };

  // Lays out one 34-point row at `y` and returns the y of the next one. Without an action the row
  // is dimmed to 0.4 and gets no hit area, so dimmed and not clickable go together.
  double row(std::string symbol_name, Rgb symbol_color, std::string_view title, double y,
             std::optional<Value> value, bool chevron, std::optional<Action> action, char key = 0) {
    begin_group(action ? 1.0 : 0.4);
    symbol(std::move(symbol_name), symbol_color, 22, y + 8, 18, 1);
    // The right edge for the value: 378, or 358 when the chevron at 366 needs room and an 8-point
    // gap.
    double right = 378;
    if (chevron) {
      symbol("chevron.right", kMuted, 366, y + 10, 12, 1);
      right = 358;
    }
    double value_width = 0;
    if (value) {
      // The weight follows from the colour: a value in the accent colour is also set in semibold.
      const auto weight = value->color == kAccent ? Weight::Semibold : Weight::Medium;
      const auto size = fit(value->text, 12, weight, 140);
      label(value->text, {right - size.w, y + (34 - size.h) / 2, size.w, size.h}, 12, weight,
            value->color);
      value_width = size.w + 10;
    }
    // The title gets what lies between x = 50 and the value, with 10 points of gap. A chevron and
    // a value at its cap of 140 still leave 358 - 150 - 50 = 158, above the floor of 120.
    const auto size = fit(title, 13.5, Weight::Medium, std::max(right - value_width - 50, 120.0));
    label(std::string(title), {50, y + (34 - size.h) / 2, size.w, size.h}, 13.5, Weight::Medium,
          kText);
    end_group();
    if (action) hit({14, y, 372, 34}, *action, std::nullopt, {}, key);
    return y + 34;
  }

  void begin_group(double alpha) {
    // Full opacity needs no group, and its nodes keep group -1. Groups do not nest, since
    // end_group goes straight back to -1.
    if (alpha >= 1) return;
    group_ = static_cast<int>(tree_.group_alpha.size());
    tree_.group_alpha.push_back(alpha);
  }
  void end_group() { group_ = -1; }

 private:
  int add(Node node) {
    node.group = group_;
    tree_.nodes.push_back(std::move(node));
    // Nodes are only appended during construction, so an index handed out here stays valid.
    return static_cast<int>(tree_.nodes.size()) - 1;
  }

  PanelTree& tree_;
  TextMeasurer& measurer_;
  int group_ = -1;
};

std::string text_of(std::string_view s) { return std::string(s); }

}  // namespace

TextSize ApproximateMeasurer::measure(std::string_view text, double size, Weight, bool) {
  std::size_t chars = 0;
  // Each byte that does not continue a character adds 1, so a two-byte "é" counts once.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
  // Ten characters at size 12 measure 66 by 14.4; weight and tabular digits make no difference.
  return {0.55 * size * static_cast<double>(chars), 1.2 * size};
}

std::vector<std::string> PanelTree::label_texts() const {
  std::vector<std::string> texts;
  for (const auto& node : nodes)
    if (node.kind == Node::Kind::Label) texts.push_back(node.text);
  return texts;
}

const HitArea* PanelTree::hit_at(double x, double y) const {
  // Searched from the end, so where areas overlap the one added last gets the click.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    if (it->frame.contains(x, y)) return &*it;
  return nullptr;
}

// The title is the remembered one for the path if there is one, else a readable form of the file
// name, else the catalogue title. Without an item both texts are the "no item" ones.
std::pair<std::string, std::string> item_texts(
    const std::optional<WallpaperItem>& item, std::optional<std::int64_t> pixel_height,
    const TextTable& texts, const std::vector<std::pair<std::string, std::string>>& titles) {
  if (!item) return {text_of(texts[kNoItemTitle]), text_of(texts[kNoItemSubtitle])};
  const std::string path = text::decode_lossy(item->path);
  std::optional<std::string> title;
  // The first entry with this path wins, and it is used as it stands, without the replacements
  // made below.
  for (const auto& [titled_path, remembered] : titles)
    if (titled_path == path) {
      title = remembered;
      break;
    }
  if (!title) {
    std::string stem = file_stem(item->path);
    // A long name of hex digits alone tells the user nothing, so 24 or more of them give the
    // catalogue title; a short one such as "cafe" is kept as a name.
    if (stem.empty() ||
        (stem.size() >= 24 && std::all_of(stem.begin(), stem.end(), is_hex_digit))) {
      title = text_of(texts[kCatalogTitle]);
    } else {
      // "night_city-loop" becomes "night city loop".
      std::replace(stem.begin(), stem.end(), '_', ' ');
      std::replace(stem.begin(), stem.end(), '-', ' ');
      title = std::move(stem);
    }
  }
  std::string subtitle = text_of(texts[item->kind == MediaKind::Video ? kKindVideo : kKindImage]);
  // The height is known only once a thumbnail was delivered; until then the subtitle names the
  // kind alone.
  if (pixel_height) subtitle += " • " + resolution(*pixel_height);
  return {std::move(*title), std::move(subtitle)};
}

std::string version_label(std::string_view version) {
  // Drops one ".0" at most: "1.2.0" gives "v1.2" and "1.0.0" gives "v1.0".
  if (version.ends_with(".0")) version.remove_suffix(2);
  return fmt::format("v{}", version);
}

// The returned view points into `texts`, so it must not outlive that table. A missing wallpaper is
// tested first and hides any pause.
std::string_view status_line(const PanelModel& model, const TextTable& texts) {
  if (!model.current) return texts[kStatusNoWallpaper];
  if (!model.paused) {
    // The decoding claim only when it holds: "Playing" alone otherwise.
    const std::string_view playing = texts[kStatusPlaying];
    // Cuts the text at its first " · ". Without that separator find returns npos, and substr then
    // yields the whole text.
    return model.hardware_decoding ? playing : playing.substr(0, playing.find(" · "));
  }
  // The order counts twice: the first reason found wins, and its position selects the text after
  // kStatusUser. With Busy and Idle both set, i = 1 is found first and gives texts[kStatusUser +
  // 1]. A change here has to match the order of the table.
  constexpr std::array<PauseReason, 7> kPrecedence{
      PauseReason::User,       PauseReason::Busy,         PauseReason::FullscreenApp,
      PauseReason::LowBattery, PauseReason::LowPowerMode, PauseReason::ScreenLocked,
      PauseReason::Idle};
  for (std::size_t i = 0; i < kPrecedence.size(); ++i)
    if (std::find(model.pause_reasons.begin(), model.pause_reasons.end(), kPrecedence[i]) !=
        model.pause_reasons.end())
      return texts[kStatusUser + i];
  // Reached when the model is paused but holds none of the reasons listed above.
  return texts[kStatusSmartPause];
}

PanelTree build_panel(const PanelModel& model, bool login, const LayoutSources& sources) {
  const std::string language = panel_language(model.ui_language, sources.env);
  const TextTable& texts = panel_texts(language);
  const TimerWords& words = timer_words(language);
  const RowWords& sound = audio_texts(language);
  const RowWords& busy = busy_pause_texts(language);
  const bool has_item = model.current.has_value();

  PanelTree tree;
  Builder b(tree, sources.measurer);
  // 900 is a provisional height. The real one is written into the first node at the end, so this
  // box has to stay the first.
  b.box({0, 0, 400, 900}, kBackground, 1, 0);

  // Hero card: the picture, or sparkles, and the status pill.
  b.box({14, 14, 372, 148}, kCard, 1, 12);
  std::optional<std::int64_t> pixel_height;
  // Three outcomes: no source shows the sparkles, a thumbnail shows the picture, and a source
  // whose thumbnail is not available leaves the plain card and no pixel height.
  const auto source = has_item ? sources.picture_source(*model.current) : std::nullopt;
  if (!source) {
    b.symbol("sparkles", kMuted, 184, 72, 32, 0.6);
  } else if (auto thumb = sources.thumbnail(*source, 680, 320)) {
    b.image(thumb->image, {14, 14, 372, 148}, 12);
    pixel_height = thumb->tallest;
  }
  const std::string_view pill = !has_item      ? texts[kNoWallpaperPill]
                                : model.paused ? texts[kPausedPill]
                                               : texts[kLivePill];
  const auto pill_size = b.fit(pill, 11, Weight::Semibold, 1e9);
  // The text starts 21 points inside the pill, past the dot, and keeps 7 on its right, hence its
  // width plus 28.
  b.box({24, 24, 28 + pill_size.w, 22}, kBlack, 0.55, 6);
  b.box({32, 31, 8, 8}, !has_item ? kMuted : model.paused ? kAmber : kAccent, 1, 4);
  b.label(text_of(pill), {45, 24 + (22 - pill_size.h) / 2, pill_size.w, pill_size.h}, 11,
          Weight::Semibold, kText);

  // Title, version, favourite, subtitle.
  const auto [title, subtitle] = item_texts(model.current, pixel_height, texts, model.titles);
  const auto title_size = b.fit(title, 17, Weight::Semibold, 282);
  b.label(title, {18, 172 + (24 - title_size.h) / 2, title_size.w, title_size.h}, 17,
          Weight::Semibold, kText);
  const std::string version = version_label(version::kVersion);
  const auto version_size = b.fit(version, 11, Weight::Medium, 60);
  // Placed 6 points after the title's end: a title 100 wide runs from 18 to 118, and the version
  // starts at 124.
  b.label(version,
          {title_size.w + 24, 174 + (24 - version_size.h) / 2, version_size.w, version_size.h}, 11,
          Weight::Medium, kMuted);
  if (!has_item) {
    b.symbol("heart", kMuted, 360, 174, 20, 0.4);
  } else {
    // Favourites are looked up by the decoded path, the same form item_texts compares with the
    // remembered titles.
    const bool favourite = model.favorites.count(text::decode_lossy(model.current->path)) > 0;
    b.symbol(favourite ? "heart.fill" : "heart", favourite ? kAccent : kMuted, 360, 174, 20, 1);
    b.hit({352, 172, 44, 28}, Action::Favorite, std::nullopt, "Favorito");
  }
  const auto subtitle_size = b.fit(subtitle, 12, Weight::Medium, 364);
  b.label(subtitle, {18, 194 + (18 - subtitle_size.h) / 2, subtitle_size.w, subtitle_size.h}, 12,
          Weight::Medium, kMuted);

  // Transport card.
  b.box({14, 222, 372, 50}, kCard, 1, 12);
  struct Control {
    const char* symbol;
    Action action;
    const char* tooltip;
  };
  const std::array<Control, 5> controls{{
      {"arrow.clockwise", Action::Restart, "Reiniciar"},
      {"backward.end.fill", Action::Previous, "Anterior"},
      {model.paused ? "play.fill" : "pause.fill", Action::PlayPause,
       model.paused ? "Reanudar" : "Pausar"},
      {"forward.end.fill", Action::Next, "Siguiente"},
      {"shuffle", Action::Shuffle, "Aleatorio"},
  }};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // The card's 372 points are split into five cells of 74.4, with the centre 37.2 into each. For
    // i = 2 that is 14 + 37.2 + 148.8 = 200, the middle of the panel.
    const double centre = 14 + 37.2 + 74.4 * static_cast<double>(i);
    // Indexes 2 and 4, here and below, mean play/pause and shuffle by their place in `controls`;
    // reordering the array has to change them too.
    if (i == 2) b.box({centre - 20, 227, 40, 40}, kRing, 1, 20);
    Rgb color = kText;
    double alpha = 0.9;
    if (!has_item) {
      color = kMuted;
      alpha = 0.4;
    } else if (i == 2 || (i == 4 && model.shuffle)) {
      color = kAccent;
      alpha = 1;
    }
    b.symbol(controls[i].symbol, color, centre - 10, 237, 20, alpha);
    if (has_item)
      b.hit({centre - 20, 227, 40, 40}, controls[i].action, std::nullopt, controls[i].tooltip);
  }

  // Open-app bar.
  b.box({14, 282, 372, 40}, kAccent, 1, 10);
  b.symbol("arrow.up.forward.square", kInk, 28, 292, 20, 1);
  const auto open_size = b.fit(texts[kOpenApp], 14.5, Weight::Semibold, 262);
  b.label(text_of(texts[kOpenApp]), {58, 282 + (40 - open_size.h) / 2, open_size.w, open_size.h},
          14.5, Weight::Semibold, kInk);
  // The badge is plain text and not derived from the key given to hit() below, so the two have to
  // be changed together.
  b.key_badge("Ctrl+O", kInk, kAccent, 374, 302);
  b.hit({14, 282, 372, 40}, Action::OpenApp, std::nullopt, {}, 'o');

  // Timer.
  double y = 328;
  // Without a timer two rows end at 328 + 68 = 396; the timer card ends at 384 and, with a gap of
  // 6, the next row starts at 390. What follows is therefore placed from `y`.
  if (!model.timer) {
    y = b.row("timer", kAccent, words[kPomodoro], y,
              Builder::Value{text_of(words[kStart]), kAccent}, false, Action::TimerDiscreet);
    y = b.row("book", kAccent, words[kStudyMode], y,
              Builder::Value{text_of(words[kStart]), kAccent}, false, Action::TimerStudy);
  } else {
    b.box({14, 328, 372, 56}, kCard, 1, 12);
    const auto [phase, time] = timer_lines(words, *model.timer, sources.now_unix());
    // Both frames have a fixed width and are not measured, because the host's tick rewrites the
    // texts later without a new layout.
    tree.phase_label = b.label(phase, {28, 335, 222, 16}, 12, Weight::Medium, kMuted);
    tree.time_label = b.label(time, {28, 352, 222, 28}, 22, Weight::Semibold, kAccent, true);
    const bool paused = model.timer->paused;
    b.symbol(paused ? "play.fill" : "pause.fill", kAccent, 271, 346, 20, 0.9);
    b.hit({262, 337, 38, 38}, Action::TimerToggle, std::nullopt, paused ? "Reanudar" : "Pausar");
    b.symbol("forward.end.fill", kText, 309, 346, 20, 0.9);
    b.hit({300, 337, 38, 38}, Action::TimerSkip, std::nullopt, "Saltar fase");
    b.symbol("stop.fill", kText, 347, 346, 20, 0.9);
    b.hit({338, 337, 38, 38}, Action::TimerStop, std::nullopt, "Detener");
    y = 390;
  }

  // Speed and sound.
  y = b.row("gauge.with.dots.needle.33percent", has_item ? kAccent : kMuted, texts[kSpeedTitle], y,
            Builder::Value{speed_number(model.speed) + "x", kAccent}, true,
            has_item ? std::optional(Action::Speed) : std::nullopt);
  // In `sound`, entry 0 is the title, 1 the on text and 2 the off text. A row that is not
  // clickable still shows the setting, but dimmed.
  const auto on_off_row = [&](bool clickable) {
    return b.row(model.audio ? "speaker.wave.2" : "speaker.slash", model.audio ? kAccent : kMuted,
                 sound[0], y, Builder::Value{text_of(sound[model.audio ? 1 : 2]), kMuted}, false,
                 clickable ? std::optional(Action::Audio) : std::nullopt);
  };
  const auto no_sound_row = [&] {
    return b.row("speaker.slash", kMuted, sound[0], y,
                 Builder::Value{text_of(texts[kNoSound]), kMuted}, false, std::nullopt);
  };
  // Without a wallpaper the setting is shown dimmed. An image has no sound, so the audio source is
  // not asked. For a video only NoTrack and Silent remove the switch; any other verdict keeps it
  // usable.
  if (!has_item) {
    y = on_off_row(false);
  } else if (model.current->kind == MediaKind::Image) {
    y = no_sound_row();
  } else {
    const auto verdict = sources.audio(model.current->path);
    y = verdict == AudioVerdict::NoTrack || verdict == AudioVerdict::Silent ? no_sound_row()
                                                                            : on_off_row(true);
  }

  // Recents.
  y = b.row("clock.arrow.circlepath", kMuted, texts[kRecentsTitle], y,
            model.recents.empty()
                ? Builder::Value{"—", kMuted}
                : Builder::Value{fmt::format("{}", model.recents.size()), kAccent},
            true, Action::OpenLibrary);
  // At most three are listed, while the row above shows the full count.
  for (std::size_t i = 0; i < std::min<std::size_t>(3, model.recents.size()); ++i) {
    const auto& item = model.recents[i];
    b.box({20, y + 6, 34, 24}, kCard, 1, 4);
    // The box drawn before stays visible as an empty tile when there is no source or no thumbnail.
    if (const auto tile = sources.picture_source(item))
      if (auto thumb = sources.thumbnail(*tile, 80, 64))
        b.image(thumb->image, {20, y + 6, 34, 24}, 4);
    const std::string item_title = item_texts(item, std::nullopt, texts, model.titles).first;
    // The wallpaper now on screen gets a marker in place of a hit area, so choosing it again is
    // not offered.
    if (has_item && paths::same_path(item.path, model.current->path)) {
      const auto marker = b.fit(texts[kOnScreen], 11.5, Weight::Semibold, 110);
      // Between x = 62 and 378 there are 316 points. A marker at its cap of 110 plus the gap of 10
      // leaves 196 for the title.
      const auto size = b.fit(item_title, 13, Weight::Medium, std::max(316 - marker.w - 10, 120.0));
      b.label(item_title, {62, y + (36 - size.h) / 2, size.w, size.h}, 13, Weight::Medium, kText);
      b.label(text_of(texts[kOnScreen]),
              {378 - marker.w, y + (36 - marker.h) / 2, marker.w, marker.h}, 11.5, Weight::Semibold,
              kAccent);
    } else {
      const auto size = b.fit(item_title, 13, Weight::Medium, 316);
      b.label(item_title, {62, y + (36 - size.h) / 2, size.w, size.h}, 13, Weight::Medium, kText);
      // The tag is the position in model.recents, so it has a meaning only together with that
      // list.
      b.hit({14, y, 372, 36}, Action::ApplyRecent, static_cast<int>(i));
    }
    y += 36;
  }

  y = b.row("music.note.list", kMuted, texts[kPlaylistsTitle], y,
            model.playlists_active ? Builder::Value{text_of(texts[kPlaylistsActive]), kAccent}
                                   : Builder::Value{text_of(texts[kPlaylistsNone]), kMuted},
            true, Action::OpenLibrary);

  // Stats card.
  const double card = y + 6;
  b.box({14, card, 372, 64}, kCard, 1, 12);
  b.symbol("bolt.fill", kAccent, 26, card + 11, 16, 1);
  // Holds a placeholder until the host writes the stats line through this index; the fixed width
  // leaves room for texts of other lengths.
  tree.stats_label =
      b.label(text_of(kStatsPlaceholder), {48, card + 10, 272, 18}, 13, Weight::Semibold, kAccent);
  if (model.paused) b.key_badge("ECO", kBadge, kAccent, 374, card + 19);
  // The dot follows the same rule as the one in the pill: muted without a wallpaper, amber when
  // paused, accent when playing.
  b.box({28, card + 44, 6, 6}, !has_item ? kMuted : model.paused ? kAmber : kAccent, 1, 3);
  const auto status = status_line(model, texts);
  const auto status_size = b.fit(status, 12, Weight::Medium, 332);
  b.label(text_of(status), {42, card + 36 + (22 - status_size.h) / 2, status_size.w, status_size.h},
          12, Weight::Medium, kMuted);
  // The card is 64 high, and 6 more points separate it from the next row.
  y = card + 70;

  y = b.row(login ? "checkmark" : "circle", login ? kAccent : kMuted, texts[kLoginTitle], y,
            Builder::Value{text_of(texts[login ? kLoginOn : kLoginOff]), kMuted}, false,
            Action::ToggleLogin);
  y = b.row("cpu", model.pause_on_busy ? kAccent : kMuted, busy[0], y,
            Builder::Value{text_of(busy[model.pause_on_busy ? 1 : 2]), kMuted}, false,
            Action::BusyPause);
  y = b.row("gearshape", kMuted, texts[kSettingsTitle], y, Builder::Value{"Ctrl+,", kMuted}, false,
            Action::OpenSettings, ',');
  // The dividing line lies 5 points below the settings row, and the quit row starts 11 below it.
  b.box({14, y + 5, 372, 1}, kRing, 1, 0);
  y = b.row("power", kMuted, texts[kQuitTitle], y + 11, Builder::Value{"Ctrl+Q", kMuted}, false,
            Action::Quit, 'q');

  tree.height = y + 10;
  tree.nodes.front().frame.h = tree.height;
  return tree;
}

// The list opens with the automatic entry, checked when no scene is chosen, and an entry with an
// empty title, which scene_menu_tree draws as a separator. Both carry tag -1; scenes carry their
// index in model.scenes.
std::vector<SceneMenuItem> scene_menu(const PanelModel& model, const overlay::Environment& env) {
  const std::string language = panel_language(model.ui_language, env);
  const TimerWords& words = timer_words(language);
  const TextTable& texts = panel_texts(language);
  std::vector<SceneMenuItem> items{{text_of(words[kAutomatic]), !model.scene_choice, -1},
                                   {"", false, -1}};
  for (std::size_t i = 0; i < model.scenes.size(); ++i) {
    const auto& [id, name] = model.scenes[i];
    std::string title = scene_display_name(words, name);
    // Effects are matched to scenes by position, and the list may be shorter: scenes past its end
    // show their name alone.
    if (i < model.scene_effects.size())
      title = fmt::format("{} — {}", title, scene_effect_text(texts, model.scene_effects[i]));
    items.push_back({std::move(title), model.scene_choice == id, static_cast<int>(i)});
  }
  return items;
}

PanelTree scene_menu_tree(const std::vector<SceneMenuItem>& items, TextMeasurer& measurer,
                          std::optional<std::size_t> highlighted) {
  constexpr double kMargin = 5, kRow = 26, kSeparator = 9, kTitleX = 32, kRight = 14;
  double widest = 0;
  for (const auto& item : items)
    widest = std::max(widest, measurer.measure(item.title, 13, Weight::Medium, false).w);
  PanelTree tree;
  // The width follows the longest title within limits: 100 gives 146, raised to 180; 300 gives
  // 346; anything above 354 stops at 400, and fit then caps the label at 354.
  tree.width = std::clamp(std::ceil(widest + kTitleX + kRight), 180.0, 400.0);
  Builder b(tree, measurer);
  b.box({0, 0, tree.width, 0}, kRing, 1, 0);  // its height is set at the end: a 1-point border
  // The inner box leaves one point of the outer one visible on each side. These two have to stay
  // nodes 0 and 1, because their heights are set by index below.
  b.box({1, 1, tree.width - 2, 0}, kCard, 1, 0);
  double y = kMargin;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // A separator takes 9 points, with its line in the middle, and adds no hit area, so a click on
    // it chooses nothing.
    if (item.title.empty()) {
      b.box({10, y + 4, tree.width - 20, 1}, kMuted, 0.25, 0);
      y += kSeparator;
      continue;
    }
    // An empty optional equals no index, so nothing is highlighted then. The index counts
    // separators too, and the box is added before the label so that it lies beneath it.
    if (highlighted == i) b.box({4, y + 1, tree.width - 8, kRow - 2}, kRing, 1, 5);
    if (item.checked) b.symbol("checkmark", kAccent, 10, y + 6, 14, 1);
    const auto size = b.fit(item.title, 13, Weight::Medium, tree.width - kTitleX - kRight);
    b.label(item.title, {kTitleX, y + (kRow - size.h) / 2, size.w, size.h}, 13, Weight::Medium,
            kText);
    // The hit area spans the full width and height of the row, though the highlight is inset, so
    // neighbouring rows have no dead gap between them.
    b.hit({0, y, tree.width, kRow}, Action::ChooseScene, item.tag);
    y += kRow;
  }
  tree.height = y + kMargin;
  // For the automatic entry, the separator and two scenes the height is 5 + 26 + 9 + 52 + 5 = 97,
  // and the inner box gets 95.
  tree.nodes[0].frame.h = tree.height;
  tree.nodes[1].frame.h = tree.height - 2;
  return tree;
}

}  // namespace panel
