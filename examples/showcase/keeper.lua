-- The score keeper: the script of the keeper model, run in the model's own
-- Lua state. A gem that is picked up tells the keeper with the message
-- "collected" (the gem comes along as the extra object); the keeper counts
-- each gem once in its "score" key, which the game reads for the score text,
-- and takes the gem off the field.
function ReceiveMessage(model, message, extra)
  if message ~= "collected" or extra == nil or GetEntityKey(extra, "collected", "") == "1" then return end
  SetEntityKey(extra, "collected", "1")
  local score = tonumber(GetEntityKey(model, "score", "0")) or 0
  SetEntityKey(model, "score", tostring(score + 1))
  HideEntity(extra)
end
