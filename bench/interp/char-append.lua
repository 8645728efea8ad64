local t = {}
for i = 1, 1000000 do t[#t + 1] = string.char(i % 26 + 97) end
print(#table.concat(t))
