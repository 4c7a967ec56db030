# The scene overlay's screen-edge test, written instruction by instruction so that the title
# profile can name it: each vsite__ label stands on the instruction the widescreen runtime acts on
# (the build writes the profile's site tables from the labels of the demo and of this overlay;
# tools/psexe/elf2psexe.cpp says how a label reads). Widened, the test takes in the stars of the
# revealed sides too, in the interpreter and in the overlay's native shard alike.
        .set noreorder
        .set noat
        .text

# u32 scene_on_screen(s32 sx): 1 when a star projected to sx, counted from the screen's centre,
# lies on the 320-pixel screen.
        .globl scene_on_screen
        .type scene_on_screen, @function
scene_on_screen:
vsite__bias__scene_left:
        addiu   $v0, $a0, 160           # from the left edge
vsite__range__scene_width:
        sltiu   $v0, $v0, 320           # within the width
        jr      $ra
        nop
        .size scene_on_screen, . - scene_on_screen
