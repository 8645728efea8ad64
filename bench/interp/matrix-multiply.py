def matrix(n, seed):
    return [[(i * j + seed) % 10 for j in range(1, n + 1)] for i in range(1, n + 1)]
def mul(a, b, n):
    c = []
    for i in range(n):
        ai = a[i]
        row = []
        for j in range(n):
            s = 0
            for k in range(n):
                s = s + ai[k] * b[k][j]
            row.append(s)
        c.append(row)
    return c
n = 150
c = mul(matrix(n, 1), matrix(n, 2), n)
print(c[0][0], c[n - 1][n - 1])
