local t = {1, 2, x = "y"}
function Update(self, dt)
  for i, v in ipairs(t) do t[i] = v * dt end
  return #t .. "\n"
end
