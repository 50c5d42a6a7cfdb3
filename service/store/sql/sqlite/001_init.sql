CREATE TABLE catalog_items (
  id TEXT PRIMARY KEY, position INTEGER NOT NULL, kind TEXT NOT NULL, color TEXT NOT NULL,
  motion TEXT NOT NULL, search TEXT NOT NULL, tags TEXT NOT NULL, downloads INTEGER NOT NULL,
  likes INTEGER NOT NULL, published_ms INTEGER NOT NULL, featured INTEGER NOT NULL,
  collection TEXT NOT NULL, json TEXT NOT NULL);
CREATE TABLE catalog_collections (id TEXT PRIMARY KEY, position INTEGER NOT NULL, json TEXT NOT NULL);
CREATE TABLE catalog_sections (
  id TEXT PRIMARY KEY, position INTEGER NOT NULL, target TEXT NOT NULL, json TEXT NOT NULL);
CREATE TABLE sign_in_codes (
  email TEXT PRIMARY KEY, hash TEXT NOT NULL, attempts INTEGER NOT NULL, used INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL);
CREATE TABLE link_codes (
  hash TEXT PRIMARY KEY, email TEXT NOT NULL, used INTEGER NOT NULL, expires_ms INTEGER NOT NULL);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY, email TEXT NOT NULL, device TEXT NOT NULL, revoked INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL);
CREATE TABLE favorites (
  n INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL, id TEXT NOT NULL, deleted INTEGER NOT NULL,
  changed_ms INTEGER NOT NULL, UNIQUE (email, id));
CREATE TABLE rate_counters (key TEXT PRIMARY KEY, count INTEGER NOT NULL, window_end_ms INTEGER NOT NULL);
CREATE TABLE crash_reports (
  n INTEGER PRIMARY KEY AUTOINCREMENT, received_ms INTEGER NOT NULL, report TEXT NOT NULL);
CREATE INDEX crash_reports_received ON crash_reports (received_ms);
