# The demo's screen-edge and draw-distance tests, written instruction by instruction so that the
# title profile can name them: each vsite__ label stands on the instruction the widescreen runtime
# or the draw-distance clamp acts on (the build writes the profile's site tables from these
# labels; tools/psexe/elf2psexe.cpp says how a label reads).
        .set noreorder
        .set noat
        .text

# u32 wide_on_screen(s32 sx, s32 sz, s32 far): 1 when a marker projected to screen x sx at depth
# sz lies on the 320-pixel screen and nearer than far.
        .globl wide_on_screen
        .type wide_on_screen, @function
wide_on_screen:
vsite__bltz__left:
        bltz    $a0, 1f                 # left of the screen
        nop
vsite__slti__right:
        slti    $t0, $a0, 320           # right edge
        beqz    $t0, 1f
        nop
vsite__clamp__6__1500__far:
        slt     $t1, $a2, $a1           # beyond the draw distance (far is a2, register 6)
        bnez    $t1, 1f
        nop
        jr      $ra
        addiu   $v0, $zero, 1
1:      jr      $ra
        move    $v0, $zero
        .size wide_on_screen, . - wide_on_screen

# void wide_store_x(u16 *at, s32 x): stores the x of a backdrop element.
        .globl wide_store_x
        .type wide_store_x, @function
wide_store_x:
        jr      $ra
vsite__backdrop__element:
        sh      $a1, 0($a0)
        .size wide_store_x, . - wide_store_x
