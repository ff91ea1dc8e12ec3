deeper = 1
