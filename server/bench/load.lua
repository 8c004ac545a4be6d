-- Many clients syncing at once (run-bench.sh's load section): of every ten requests,
-- six are small delta syncs, two full deltas of the 10,000-track library and two
-- downloads of a 4 MB hosted file. Any answer but 200 is counted by wrk as an error.
--
-- wrk reports one latency for the whole mix; the kinds differ a lot in what they cost,
-- so each thread also times its requests by kind. That needs one connection per thread
-- (run it with -t equal to -c): a thread then asks for its next request just as the
-- previous answer has been read, so the time between two request() calls is the first
-- request's latency (plus a few microseconds of wrk's own). The last request of each
-- connection, cut off when the run ends, is not counted; neither does wrk count it.
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } rizazo_timespec;
int clock_gettime(int clock_id, rizazo_timespec *tp);
]]
local clock_monotonic = 1
local now_ts = ffi.new("rizazo_timespec")
local function now_ms()
  ffi.C.clock_gettime(clock_monotonic, now_ts)
  return tonumber(now_ts.tv_sec) * 1000 + tonumber(now_ts.tv_nsec) / 1e6
end

local since = os.getenv("RIZAZO_SINCE")
local song = os.getenv("RIZAZO_SONG")
local token = os.getenv("RIZAZO_TOKEN")
local kinds = { "small-delta", "full-delta", "download" }

-- Main state: every thread, to collect their timings when the run is over.
local threads = {}
setup = function(thread)
  -- Threads start at different places in the cycle of ten, so that 200 connections do
  -- not all ask for the same kind at the same moment.
  thread:set("first", #threads)
  table.insert(threads, thread)
end

-- Thread state.
local n = 0
local sent_at = nil
local sent_kind = nil
-- Milliseconds, by kind: one flat list each (wrk's thread:get copies flat tables only).
timings_1, timings_2, timings_3 = {}, {}, {}
local timings = { timings_1, timings_2, timings_3 }

init = function(args)
  wrk.headers["Authorization"] = "Bearer " .. token
  n = first or 0
end

request = function()
  local now = now_ms()
  if sent_at then
    local list = timings[sent_kind]
    list[#list + 1] = now - sent_at
  end
  n = n + 1
  local k = n % 10
  sent_at = now
  if k < 6 then
    sent_kind = 1
    return wrk.format("GET", "/library/delta?since=" .. since)
  elseif k < 8 then
    sent_kind = 2
    return wrk.format("GET", "/library/delta")
  end
  sent_kind = 3
  return wrk.format("GET", song)
end

local function percentile(sorted, p)
  if #sorted == 0 then
    return 0
  end
  return sorted[math.max(1, math.ceil(#sorted * p))]
end

done = function(summary, latency, requests)
  local connections = tonumber(os.getenv("RIZAZO_CONNECTIONS"))
  if connections ~= #threads then
    io.write("kind timings need one connection per thread (RIZAZO_CONNECTIONS = wrk's -c = -t)\n")
    return
  end
  local all = {}
  local by_kind = { {}, {}, {} }
  for _, thread in ipairs(threads) do
    for kind = 1, 3 do
      for _, v in ipairs(thread:get("timings_" .. kind) or {}) do
        table.insert(by_kind[kind], v)
        table.insert(all, v)
      end
    end
  end
  local function line(name, list)
    table.sort(list)
    io.write(string.format("kind %s: %d requests; p50 %.2f ms; p99 %.2f ms; max %.2f ms\n", name, #list,
      percentile(list, 0.5), percentile(list, 0.99), percentile(list, 1)))
  end
  for kind = 1, 3 do
    line(kinds[kind], by_kind[kind])
  end
  line("all", all)
end
