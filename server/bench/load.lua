-- Many clients syncing at once (run-bench.sh's load section): of every ten requests,
-- six are small delta syncs, two full deltas of the 10,000-track library and two
-- downloads of a 4 MB hosted file. Any answer but 200 is counted by wrk as an error.
local since = os.getenv("RIZAZO_SINCE")
local song = os.getenv("RIZAZO_SONG")
local token = os.getenv("RIZAZO_TOKEN")
local n = 0

init = function(args)
  wrk.headers["Authorization"] = "Bearer " .. token
end

request = function()
  n = n + 1
  local k = n % 10
  if k < 6 then
    return wrk.format("GET", "/library/delta?since=" .. since)
  elseif k < 8 then
    return wrk.format("GET", "/library/delta")
  end
  return wrk.format("GET", song)
end
