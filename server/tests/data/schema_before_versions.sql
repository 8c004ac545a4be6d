-- The schema as the release before numbered migrations left it (its start-up ran these
-- statements, then added missing columns). Servers of that release run it again at start.
CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        display_name TEXT NOT NULL,
        password_hash TEXT,
        google_sub TEXT UNIQUE,
        created_at BIGINT NOT NULL,
        email_proven_at BIGINT);
CREATE TABLE IF NOT EXISTS devices (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        name TEXT NOT NULL,
        platform TEXT NOT NULL,
        created_at BIGINT NOT NULL,
        last_seen_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS devices_by_user ON devices(user_id);
CREATE TABLE IF NOT EXISTS token_families (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        device_id TEXT NOT NULL REFERENCES devices(id),
        created_at BIGINT NOT NULL,
        revoked_at BIGINT);
CREATE TABLE IF NOT EXISTS access_tokens (
        token_hash TEXT PRIMARY KEY,
        family_id TEXT NOT NULL REFERENCES token_families(id),
        expires_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS access_tokens_by_family ON access_tokens(family_id);
CREATE INDEX IF NOT EXISTS access_tokens_by_expiry ON access_tokens(expires_at);
CREATE INDEX IF NOT EXISTS token_families_by_device ON token_families(device_id);
CREATE TABLE IF NOT EXISTS refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        family_id TEXT NOT NULL REFERENCES token_families(id),
        expires_at BIGINT NOT NULL,
        used_at BIGINT);
CREATE INDEX IF NOT EXISTS refresh_tokens_by_family ON refresh_tokens(family_id);
CREATE TABLE IF NOT EXISTS tracks (
        user_id TEXT NOT NULL REFERENCES users(id),
        id TEXT NOT NULL,
        source_type TEXT NOT NULL,
        body TEXT,
        deleted INTEGER NOT NULL DEFAULT 0,
        updated_at BIGINT NOT NULL,
        PRIMARY KEY (user_id, id));
CREATE INDEX IF NOT EXISTS tracks_by_change ON tracks(user_id, updated_at, id);
CREATE TABLE IF NOT EXISTS playlists (
        user_id TEXT NOT NULL REFERENCES users(id),
        id TEXT NOT NULL,
        body TEXT,
        deleted INTEGER NOT NULL DEFAULT 0,
        updated_at BIGINT NOT NULL,
        PRIMARY KEY (user_id, id));
CREATE INDEX IF NOT EXISTS playlists_by_change ON playlists(user_id, updated_at, id);
CREATE TABLE IF NOT EXISTS storages (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        type TEXT NOT NULL,
        label TEXT NOT NULL,
        external_account_id TEXT NOT NULL,
        access_token_sealed TEXT,
        refresh_token_sealed TEXT,
        created_at BIGINT NOT NULL,
        updated_at BIGINT NOT NULL,
        UNIQUE (user_id, type, external_account_id));
CREATE TABLE IF NOT EXISTS playback (
        user_id TEXT PRIMARY KEY REFERENCES users(id),
        body TEXT NOT NULL,
        updated_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS hosted_files (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        track_id TEXT NOT NULL,
        size BIGINT NOT NULL,
        content_type TEXT NOT NULL,
        created_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS hosted_files_by_user ON hosted_files(user_id, track_id);
CREATE TABLE IF NOT EXISTS refresh_successors (
        token_hash TEXT PRIMARY KEY,
        successor_hash TEXT NOT NULL,
        sealed_pair TEXT NOT NULL,
        expires_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS upload_reservations (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        bytes BIGINT NOT NULL,
        expires_at BIGINT NOT NULL,
        instance_id TEXT);
CREATE INDEX IF NOT EXISTS upload_reservations_by_user ON upload_reservations(user_id);
CREATE TABLE IF NOT EXISTS email_proofs (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        email TEXT NOT NULL,
        purpose TEXT NOT NULL,
        expires_at BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS email_proofs_by_user ON email_proofs(user_id);
CREATE TABLE IF NOT EXISTS portal_sessions (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id),
        device_id TEXT NOT NULL REFERENCES devices(id),
        csrf_token TEXT NOT NULL,
        expires_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS rate_limits (
        bucket TEXT PRIMARY KEY,
        hits BIGINT NOT NULL,
        window_start BIGINT NOT NULL,
        last_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS family_members (
        id TEXT PRIMARY KEY,
        owner_user_id TEXT NOT NULL REFERENCES users(id),
        member_email TEXT NOT NULL,
        member_user_id TEXT,
        role TEXT NOT NULL,
        status TEXT NOT NULL,
        created_at BIGINT NOT NULL,
        UNIQUE (owner_user_id, member_email));
