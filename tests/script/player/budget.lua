-- A frame that never ends runs out of its instruction budget.
Flip(0)
while true do end
