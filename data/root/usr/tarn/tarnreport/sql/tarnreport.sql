-- The report database, created from this file by feeding it to the SQLite shell.
-- Values are stored as the library hands them over, as text, except sampleDate: seconds since
-- the epoch, kept as an integer so that samples order by time.
CREATE TABLE VolumeUsage (
    profile TEXT NOT NULL,
    volume TEXT NOT NULL,
    sizeUse TEXT NOT NULL,
    sizeFree TEXT NOT NULL,
    percent TEXT NOT NULL,
    sampleDate INTEGER NOT NULL
);
CREATE INDEX VolumeUsageSampleDate ON VolumeUsage (sampleDate);
