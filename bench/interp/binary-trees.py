def make(d):
    return (None, None) if d == 0 else (make(d - 1), make(d - 1))
def check(t):
    l, r = t
    return 1 if l is None else 1 + check(l) + check(r)
s = 0
for _ in range(8):
    s = s + check(make(16))
print(s)
