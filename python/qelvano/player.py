class Player: pass
