-- The fleet's history of report runs, one database for every server that exports its runs.
--
-- Every row carries the run it belongs to: the server, the profile, the run time and the
-- export that sent it. A run becomes visible when its row in runs arrives, after all its other
-- rows; a run exported again gets a new export_id, and the views read only the newest export of
-- each run, so a run is replaced as a whole and a failed export shows nothing.
--
-- The *_local tables hold the rows. The tables without the suffix are what inserts and queries
-- use: on one server a view of the local table, on a cluster a Distributed table over every
-- shard's local table, sharded by server so that one server's rows lie on one shard. The
-- statements are separated by lines holding only ";".

CREATE DATABASE IF NOT EXISTS tarnreport
;
CREATE TABLE IF NOT EXISTS tarnreport.runs_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    exported_at DateTime, shares UInt32, folders UInt64, files UInt64, bytes UInt64,
    files_exported UInt64, file_table_trimmed UInt8, full_comparison UInt8, time_zone String
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, profile, run_time, export_id)
;
CREATE TABLE IF NOT EXISTS tarnreport.shares_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, path String, folders UInt64, files UInt64, bytes UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, profile)
;
CREATE TABLE IF NOT EXISTS tarnreport.share_usage_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, uid UInt32, owner String, type String, files UInt64, bytes UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, owner, type)
;
CREATE TABLE IF NOT EXISTS tarnreport.share_extensions_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, type String, extension String, files UInt64, bytes UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, type, extension)
;
CREATE TABLE IF NOT EXISTS tarnreport.folders_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, folder_id UInt32, parent_id UInt32, path String, files UInt64, bytes UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, folder_id)
;
CREATE TABLE IF NOT EXISTS tarnreport.folder_owners_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, folder_id UInt32, path String, uid UInt32, owner String, files UInt64, bytes UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, folder_id, uid)
;
CREATE TABLE IF NOT EXISTS tarnreport.files_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    share String, file_id UInt32, folder_id UInt32, path String, size UInt64,
    mtime Int64, atime Int64, uid UInt32, owner String, allocated UInt64, ctime Int64,
    content_hash String
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, file_id)
;
CREATE TABLE IF NOT EXISTS tarnreport.duplicates_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    group_id UInt32, size UInt64, share String, file_id UInt32, path String
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, share, run_time, group_id)
;
CREATE TABLE IF NOT EXISTS tarnreport.volume_samples_local (
    server String, profile String, run_time DateTime, export_id UInt64,
    volume String, sample_time DateTime, used UInt64, free UInt64
) ENGINE = MergeTree() PARTITION BY toYYYYMM(run_time) ORDER BY (server, volume, sample_time, run_time)
;
{entry_tables}
;
-- The newest export of every run, and the newest run of every server's profile.
CREATE VIEW IF NOT EXISTS tarnreport.current_runs AS
SELECT server, profile, run_time, max(export_id) AS export_id
FROM tarnreport.runs GROUP BY server, profile, run_time
;
CREATE VIEW IF NOT EXISTS tarnreport.latest_runs AS
SELECT server, profile, newest.1 AS run_time, newest.2 AS export_id
FROM (SELECT server, profile, max((run_time, export_id)) AS newest
      FROM tarnreport.current_runs GROUP BY server, profile)
;
-- Each run's share totals beside those of the profile's run before it.
CREATE VIEW IF NOT EXISTS tarnreport.share_growth AS
SELECT server, profile, share, run.1 AS run_time, run.2 AS files, run.3 AS bytes,
       if(i > 1, runs[i - 1].1, toDateTime(0)) AS previous_run_time,
       if(i > 1, runs[i - 1].3, 0) AS previous_bytes,
       toInt64(run.3) - toInt64(if(i > 1, runs[i - 1].3, run.3)) AS growth_bytes
FROM (
    SELECT server, profile, share, arraySort(groupArray((run_time, files, bytes))) AS runs
    FROM tarnreport.shares
    WHERE (server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, export_id FROM tarnreport.current_runs)
    GROUP BY server, profile, share)
ARRAY JOIN runs AS run, arrayEnumerate(runs) AS i
;
-- Each run's bytes per owner over all of the profile's shares, beside the run before it.
CREATE VIEW IF NOT EXISTS tarnreport.owner_growth AS
SELECT server, profile, owner, run.1 AS run_time, run.2 AS files, run.3 AS bytes,
       if(i > 1, runs[i - 1].1, toDateTime(0)) AS previous_run_time,
       if(i > 1, runs[i - 1].3, 0) AS previous_bytes,
       toInt64(run.3) - toInt64(if(i > 1, runs[i - 1].3, run.3)) AS growth_bytes
FROM (
    SELECT server, profile, owner, arraySort(groupArray((run_time, files, bytes))) AS runs
    FROM (
        SELECT server, profile, owner, run_time, sum(files) AS files, sum(bytes) AS bytes
        FROM tarnreport.share_usage
        WHERE (server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, export_id FROM tarnreport.current_runs)
        GROUP BY server, profile, owner, run_time)
    GROUP BY server, profile, owner)
ARRAY JOIN runs AS run, arrayEnumerate(runs) AS i
;
-- The largest folders (by the bytes of their whole subtree) of every server's newest runs.
CREATE VIEW IF NOT EXISTS tarnreport.largest_folders AS
SELECT server, profile, run_time, share, path, files, bytes
FROM tarnreport.folders
WHERE (server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, export_id FROM tarnreport.latest_runs)
ORDER BY bytes DESC, server, path
LIMIT 1000
;
-- What the duplicate groups of every server's newest runs waste: all copies but one.
CREATE VIEW IF NOT EXISTS tarnreport.duplicate_waste AS
SELECT server, profile, run_time, count() AS groups, sum(copies) AS files,
       sum(size * (copies - 1)) AS wasted_bytes
FROM (
    SELECT server, profile, run_time, group_id, any(size) AS size, count() AS copies
    FROM tarnreport.duplicates
    WHERE (server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, export_id FROM tarnreport.latest_runs)
    GROUP BY server, profile, run_time, group_id)
GROUP BY server, profile, run_time
ORDER BY wasted_bytes DESC, server
;
-- Each volume's newest sample and the days until it is full at the growth between its oldest
-- and newest sample (-1: not growing, or one sample only).
CREATE VIEW IF NOT EXISTS tarnreport.volume_forecast AS
SELECT server, volume, first_time, last_time, used, free,
       if(last_time > first_time AND used > first_used,
          toInt64(free / ((used - first_used) / ((last_time - first_time) / 86400))), -1)
           AS days_until_full
FROM (
    SELECT server, volume, min(sample_time) AS first_time, max(sample_time) AS last_time,
           argMin(sample_used, sample_time) AS first_used,
           argMax(sample_used, sample_time) AS used, argMax(sample_free, sample_time) AS free
    FROM (
        SELECT server, volume, sample_time, any(used) AS sample_used, any(free) AS sample_free
        FROM tarnreport.volume_samples
        WHERE (server, profile, run_time, export_id) GLOBAL IN (SELECT server, profile, run_time, export_id FROM tarnreport.current_runs)
        GROUP BY server, volume, sample_time)
    GROUP BY server, volume)
ORDER BY server, volume
