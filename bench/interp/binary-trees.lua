local function make(d)
    if d == 0 then return {false, false} end
    return {make(d - 1), make(d - 1)}
end
local function check(t)
    if not t[1] then return 1 end
    return 1 + check(t[1]) + check(t[2])
end
local s = 0
for _ = 1, 8 do s = s + check(make(16)) end
print(s)
