local function matrix(n, seed)
    local m = {}
    for i = 1, n do
        local row = {}
        for j = 1, n do row[j] = (i * j + seed) % 10 end
        m[i] = row
    end
    return m
end
local function mul(a, b, n)
    local c = {}
    for i = 1, n do
        local ai, row = a[i], {}
        for j = 1, n do
            local s = 0
            for k = 1, n do s = s + ai[k] * b[k][j] end
            row[j] = s
        end
        c[i] = row
    end
    return c
end
local n = 150
local c = mul(matrix(n, 1), matrix(n, 2), n)
print(c[1][1], c[n][n])
