/*
 * Makes a shared object runnable: its interpreter, and the entry point that
 * the kernel jumps to with the process's initial stack (argc, argv, envp,
 * auxv) and the dynamic linker's finaliser in %rdx. It hands main to the C
 * library exactly as the library's own start code does, so the library runs
 * the image's constructors before main, from the image's dynamic section.
 */

	.section .interp, "a"
	.string BE_IMAGE_INTERPRETER

	.text
	.globl _be_image_start
	.hidden _be_image_start
	.type _be_image_start, @function
_be_image_start:
	.cfi_startproc
	.cfi_undefined rip
	xorl %ebp, %ebp			/* the outermost frame */
	movq %rdx, %r9			/* rtld_fini */
	popq %rsi			/* argc */
	movq %rsp, %rdx			/* argv */
	andq $-16, %rsp			/* the ABI's alignment for the call */
	pushq %rax			/* padding, keeps the alignment */
	pushq %rsp			/* stack_end, the seventh argument */
	xorl %r8d, %r8d			/* fini: the library finds the destructors itself */
	xorl %ecx, %ecx			/* init: likewise the constructors */
	movq main@GOTPCREL(%rip), %rdi
	call *__libc_start_main@GOTPCREL(%rip)
	hlt				/* __libc_start_main does not return */
	.cfi_endproc
	.size _be_image_start, . - _be_image_start

	.section .note.GNU-stack, "", @progbits
