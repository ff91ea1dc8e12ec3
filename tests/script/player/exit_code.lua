Exit(7)
