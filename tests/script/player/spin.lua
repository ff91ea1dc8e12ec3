-- Never yields to the player: only a signal (or the budget) ends it.
Print("ready")
while true do end
