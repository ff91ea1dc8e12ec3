-- Run as a folder (or as this file): "abstract::" names and relative paths
-- start beside this script, never in the working directory, and the script
-- writes only below its folder.
CreateWorld()
local checks = {}
local function check(name, ok) if not ok then checks[#checks + 1] = name end end
check("abstract", AbstractPath("abstract::Beside.lua") ~= "")
local s = NewTLua()
check("relative", s:DoFile("Beside.lua") == 1 and s:GetInt("beside") == 1)
check("sub folder", s:DoFile("Sub Folder/Deeper.lua") == 1 and s:GetInt("deeper") == 1)
check("by abstract name", s:DoFile("abstract::deeper.lua") == 1)
check("save", SaveTexture(CreateTexture(4, 4), "Shot.png") == 1)
check("save outside", not pcall(SaveTexture, CreateTexture(4, 4), "../escape.png"))
check("working directory", s:DoFile("cwd_only.lua") == 0 and s:GetInt("cwd") == 0)
local started, message = pcall(MakeFPSGame)
check("process", not started and message:find("outside program", 1, true) ~= nil)
if #checks > 0 then
  Print("failed: " .. table.concat(checks, ", "))
  Exit(1)
end
Exit(0)
