/*
 * Turns the catalog embedded in the program into rows for the store, and lists the media files
 * that catalog needs. build copies each item, corrects its size, dimensions and duration from the
 * file on disk when a media folder is given, then derives the search and sort columns and the JSON
 * to serve. Measurements go through ProbeCache, which saves new ones when build ends. Sections are
 * assembled last, since they embed the finished items.
 */
#include "service/seed/seed.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cmath>
#include <map>

#include "common/fs/paths.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/text/unicode.h"
#include "service/embedded.h"
#include "service/files.h"
#include "service/seed/media.h"

namespace service {
extern const EmbeddedFile kSeedCatalog[];
}

namespace service::seed {

namespace {

constexpr std::string_view kAssets = "/v1/assets/custom/";

// Parsed once and shared. The embedded text has to be valid JSON without repeated keys, as there
// is no error path here.
const json::Value& seed_doc() {
  static const json::Value doc = *json::parse(catalog_text(), json::Duplicates::Reject);
  return doc;
}

std::string compact(const json::Value& v) { return *json::write_compact(v); }

struct FileFacts {
  std::int64_t size = 0;
  Probe probe;
};

// Probing takes a process per file; answers are kept beside the media, keyed by size and time.
class ProbeCache {
 public:
  explicit ProbeCache(std::string dir)
      : dir_(std::move(dir)), path_(paths::join(dir_, ".probe.json")) {
    if (auto text = files::read(path_))
      if (auto doc = json::parse(*text, json::Duplicates::LastWins); doc && doc->is_object())
        cache_ = *doc;
  }
  // Writes the cache file only when something new was probed.
  ~ProbeCache() {
    if (!dirty_) return;
    files::replace(path_, compact(cache_));
  }

  std::optional<FileFacts> facts(const std::string& name) {
    struct stat st {};
    std::string path = paths::join(dir_, name);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A file of 1000 bytes changed at 5 s and 7 ns gets the key "1000:5000000007"; a change to
    // either part causes a new probe.
    std::string key =
        fmt::format("{}:{}", st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    auto it = cache_.find(name);
    if (it == cache_.end() || it->value("key", "") != key) {
      auto p = probe(path);
      // A failed probe still gives the size, with zero dimensions, and is not cached, so the next
      // call tries again.
      if (!p) return FileFacts{st.st_size, {}};
      cache_[name] = {
          {"key", key}, {"width", p->width}, {"height", p->height}, {"duration", p->duration}};
      dirty_ = true;
      it = cache_.find(name);
    }
    return FileFacts{st.st_size, Probe{(*it)["width"].get<int>(), (*it)["height"].get<int>(),
                                       (*it)["duration"].get<double>()}};
  }

 private:
  std::string dir_, path_;
  json::Value cache_ = json::Value::object();
  bool dirty_ = false;
};

// "/v1/assets/custom/a.mp4" gives "a.mp4"; a missing field or a URL elsewhere gives an empty
// string.
std::string own_file(const json::Value& item, const char* field) {
  std::string url = item.value(field, "");
  return url.rfind(kAssets, 0) == 0 ? url.substr(kAssets.size()) : std::string();
}

}  // namespace

std::string_view catalog_text() { return kSeedCatalog[0].text; }

std::vector<SeedFile> media_files() {
  const auto& doc = seed_doc();
  std::map<std::string, std::string> item_of;
  for (const auto& item : doc["items"]) {
    std::vector<std::string> names;
    for (const char* field : {"previewUrl", "previewJpg", "previewClip", "mediaUrl"})
      names.push_back(own_file(item, field));
    if (auto r = item.find("renditions"); r != item.end())
      for (const auto& rendition : *r) names.push_back(own_file(rendition, "url"));
    // emplace keeps the first entry, so a file shared by several items belongs to the earliest
    // one.
    for (const auto& name : names)
      if (!name.empty()) item_of.emplace(name, item["id"].get<std::string>());
  }
  std::vector<SeedFile> out;
  for (const auto& m : doc["media"]) {
    std::string name = m["file"];
    // A file that no item refers to gets an empty item id.
    out.push_back(
        {name, item_of[name],
         MediaSpec{m["width"], m["height"], m["seconds"].get<double>(), m["pattern"], m["color"]}});
  }
  return out;
}

// A null only takes every item; otherwise just the ids in the set are built. An empty media_dir
// leaves the catalog's own figures in place.
store::Catalog build(const std::string& media_dir, const std::set<std::string>* only) {
  const auto& doc = seed_doc();
  std::optional<ProbeCache> probes;
  if (!media_dir.empty()) probes.emplace(media_dir);
  const auto& curation = doc["curation"];
  std::map<std::string, int> featured;
  // The rank is the number of entries before it, so the first featured id gets 0; items not
  // featured get -1 below.
  for (const auto& id : curation["featured"])
    featured.emplace(id.get<std::string>(), static_cast<int>(featured.size()));

  store::Catalog out;
  std::map<std::string, json::Value> served;
  int position = 0;
  // Copied by value, because the shared document must not change.
  for (json::Value item : doc["items"]) {
    // Skipped before position is counted, so the rows kept are numbered without gaps.
    if (only && !only->count(item["id"].get<std::string>())) continue;
    if (probes) {
      if (auto f = probes->facts(own_file(item, "mediaUrl"))) {
        item["sizeBytes"] = f->size;
        // A zero width means the probe failed; only the size is then replaced.
        if (f->probe.width > 0) {
          item["width"] = f->probe.width;
          item["height"] = f->probe.height;
          if (item["kind"] == "Video")
            item["duration"] = std::round(f->probe.duration * 1000) / 1000;
        }
      }
    }
    store::CatalogRow row;
    row.id = item["id"];
    row.position = position++;
    row.kind = item["kind"] == "Video" ? "video" : "image";
    row.color = item.value("colorTag", "");
    row.motion = item.value("motionTag", "");
    // Blanks surround each tag: "sea" and "night" give " sea night ", so " sea " finds a whole tag
    // and not part of a longer one.
    std::string words, tags = " ";
    for (const auto& [lang, title] : item["titles"].items())
      words += title.get<std::string>() + " ";
    for (const auto& t : item["tags"]) {
      words += t.get<std::string>() + " ";
      tags += t.get<std::string>() + " ";
    }
    row.search = unicode::fold_for_search(words);
    row.tags = tags;
    row.downloads = item.value("downloads", 0);
    row.likes = item.value("likes", 0);
    row.published_ms = curation["published"].value(row.id, std::int64_t{0});
    auto f = featured.find(row.id);
    row.featured = f == featured.end() ? -1 : f->second;
    row.collection = item.value("collectionId", "");
    // Has to come before item is moved into served.
    row.json = compact(item);
    served.emplace(row.id, std::move(item));
    out.items.push_back(std::move(row));
  }
  for (const auto& c : doc["collections"]) out.collections.push_back({c["id"], compact(c)});
  for (json::Value s : doc["sections"]) {
    json::Value items = json::Value::array();
    // Ids left out by only, or unknown, are dropped; a section with no items left is still
    // written.
    for (const auto& id : s["itemIds"])
      if (auto it = served.find(id); it != served.end()) items.push_back(it->second);
    s.erase("itemIds");
    s["items"] = std::move(items);
    out.sections.push_back({s["id"], s["target"], compact(s)});
  }
  return out;
}

}  // namespace service::seed
