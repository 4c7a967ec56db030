/* A small guest program for the machine fixture: a table in its data and a loop over it. */
volatile unsigned int table[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
volatile unsigned int result;

int main(void)
{
    unsigned int sum = 0;
    for (int i = 0; i < 4; i++) sum += table[i];
    result = sum;
    return (int)sum;
}
