-- The player's state is sandboxed like every other; its arguments arrive in `arg`.
local ok = os == nil and io == nil and debug == nil and loadstring("\27Lua") == nil
ok = ok and arg[1] == "hello" and arg[2] == "2.5" and #arg == 2
ok = ok and not pcall(LoadMesh, "../../etc/passwd")
Exit(ok and 0 or 1)
