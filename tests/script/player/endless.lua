-- Never looks at AppTerminate: the frame limit ends the run.
while true do Flip(0) end
