-- Shows frames until a signal ends the run.
CreateWorld()
Print("ready")
while true do Flip(0) end
