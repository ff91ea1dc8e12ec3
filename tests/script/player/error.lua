local p = CreatePivot()
PositionEntity(5, Vec3(1))
Exit(0)
