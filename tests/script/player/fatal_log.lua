-- A fatal log line is a Lua error the script can catch; the program goes on.
local ok, message = pcall(AppLog, "stop here", 2)
Exit((not ok and message:find("Error: stop here", 1, true)) and 5 or 1)
