-- The management database. Applied by ZuDatabase::create (idempotent); `zuadmin init-db` runs it.
-- Times are seconds since the epoch. Ids are chosen by whoever inserts the row.

-- Machines known to the management server: agents, media agents, RAC (pseudo-)clients.
CREATE TABLE IF NOT EXISTS client (
  id        INTEGER PRIMARY KEY,
  name      TEXT NOT NULL UNIQUE,
  host_name TEXT NOT NULL,
  is_rac    INTEGER NOT NULL DEFAULT 0
);

-- Management domains.
CREATE TABLE IF NOT EXISTS zoneset (
  id     INTEGER PRIMARY KEY,
  number INTEGER NOT NULL
);

-- Database instances (for Oracle the name is the SID) and the client that hosts them.
CREATE TABLE IF NOT EXISTS instance (
  id        INTEGER PRIMARY KEY,
  name      TEXT NOT NULL,
  client_id INTEGER NOT NULL REFERENCES client(id)
);

-- Instance properties with their history: a value holds from `since` until the next value of
-- the same property.
CREATE TABLE IF NOT EXISTS instance_property (
  instance_id INTEGER NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
  name        TEXT NOT NULL,
  value       TEXT NOT NULL,
  since       INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (instance_id, name, since)
);

-- The RAC instances of a RAC database (an instance row), one per node, in `position` order.
CREATE TABLE IF NOT EXISTS rac_instance (
  id               INTEGER PRIMARY KEY,
  instance_id      INTEGER NOT NULL REFERENCES instance(id) ON DELETE CASCADE,
  client_id        INTEGER NOT NULL REFERENCES client(id),
  position         INTEGER NOT NULL DEFAULT 0,
  instance_name    TEXT NOT NULL,
  oracle_home      TEXT NOT NULL DEFAULT '',
  os_user          TEXT NOT NULL DEFAULT '',
  connect_user     TEXT NOT NULL DEFAULT '',
  connect_password TEXT NOT NULL DEFAULT '',
  tns_service_name TEXT NOT NULL DEFAULT '',
  tns_admin        TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS backup_set (
  id          INTEGER PRIMARY KEY,
  instance_id INTEGER REFERENCES instance(id),
  name        TEXT NOT NULL DEFAULT '',
  guid        TEXT NOT NULL DEFAULT ''
);

-- Applications: the subclients of an instance.
CREATE TABLE IF NOT EXISTS application (
  id            INTEGER PRIMARY KEY,
  client_id     INTEGER NOT NULL REFERENCES client(id),
  instance_id   INTEGER NOT NULL REFERENCES instance(id),
  backup_set_id INTEGER REFERENCES backup_set(id),
  app_type      INTEGER NOT NULL,
  name          TEXT NOT NULL DEFAULT ''
);

-- Mount paths of disk libraries on media agents.
CREATE TABLE IF NOT EXISTS mount_path (
  id           INTEGER PRIMARY KEY,
  library      TEXT NOT NULL,
  path         TEXT NOT NULL,
  ma_client_id INTEGER NOT NULL REFERENCES client(id),
  device       TEXT NOT NULL DEFAULT ''
);

-- Which mount paths a subclient uses; `state` is the mapping's state value (0 and -1 are the
-- states in which a mapping must be kept).
CREATE TABLE IF NOT EXISTS subclient_mount_path (
  app_id        INTEGER NOT NULL REFERENCES application(id) ON DELETE CASCADE,
  mount_path_id INTEGER NOT NULL REFERENCES mount_path(id) ON DELETE CASCADE,
  state         INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (app_id, mount_path_id)
);

-- Index items (backed-up objects such as backup pieces), browsed by name.
CREATE TABLE IF NOT EXISTS index_item (
  id           INTEGER PRIMARY KEY,
  client_id    INTEGER NOT NULL,
  instance_id  INTEGER NOT NULL,
  subclient_id INTEGER NOT NULL DEFAULT 0,
  app_type     INTEGER NOT NULL DEFAULT 0,
  name         TEXT NOT NULL,
  backup_time  INTEGER NOT NULL DEFAULT 0,
  job_id       INTEGER NOT NULL DEFAULT 0,
  size         INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS index_item_instance ON index_item(client_id, instance_id);

-- Directory changes recorded for the index (the start of a new index for a job).
CREATE TABLE IF NOT EXISTS dir_change (
  id          INTEGER PRIMARY KEY,
  value1      INTEGER NOT NULL,
  value2      INTEGER NOT NULL,
  value3      INTEGER NOT NULL,
  job_token   TEXT NOT NULL,
  path        TEXT NOT NULL,
  path2       TEXT NOT NULL,
  create_new  INTEGER NOT NULL,
  extra       INTEGER NOT NULL,
  recorded_at INTEGER NOT NULL
);

-- Directories created for subclients.
CREATE TABLE IF NOT EXISTS subclient_dir (
  path       TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);

-- Stored procedures by number.
CREATE TABLE IF NOT EXISTS stored_procedure (
  id   INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
INSERT OR IGNORE INTO stored_procedure (id, name) VALUES (515476101, 'ArchCleanSCMPmapping');

-- Faults to inject into the storage services, by operation name ('ArchCleanSCMPmapping',
-- 'getSubclientMountpathList', 'search', 'browseByItemName', 'sendDirChange'): a non-zero
-- `status` is returned by the call itself; otherwise a non-zero `error_code` with `error_text`
-- is reported the way the operation reports its own errors, and nothing is changed.
CREATE TABLE IF NOT EXISTS fault (
  operation  TEXT PRIMARY KEY,
  status     INTEGER NOT NULL DEFAULT 0,
  error_code INTEGER NOT NULL DEFAULT 0,
  error_text TEXT NOT NULL DEFAULT ''
);

PRAGMA user_version = 1;
