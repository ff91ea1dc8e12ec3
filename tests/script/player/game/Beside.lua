beside = 1
